// Holds the precompiled GoogleTest header that the test binaries reuse; it has no tests itself.
