// Keeps the platform library non-empty on every backend.
namespace korvix::platform { void AnchorPlatform() {} }
