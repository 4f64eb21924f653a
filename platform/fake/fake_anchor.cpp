// Keeps the fakes library non-empty while no fake exists yet.
namespace korvix::platform::fake { void AnchorFakes() {} }
