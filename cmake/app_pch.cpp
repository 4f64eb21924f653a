// Holds a precompiled header of the app that its libraries or tests reuse; it has no code itself.
