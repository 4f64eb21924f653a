// The assembly over the real share converter: a sample node link gives the golden configuration.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "engine_helper/share/share.h"
#include "engine_helper/share/testing/table_core.h"
#include "engine_helper/shell/assembly.h"
#include "engine_helper/shell/base_config.h"

namespace korvix::helper_shell {
namespace {

AssemblerDeps GoldenDeps(const share::CoreChecks& core) {
  AssemblerDeps deps = SystemAssemblerDeps(core);
  deps.base = BaseConfigSettings{"https://1.1.1.1/dns-query",
                                 "https://223.5.5.5/dns-query",
                                 {"api.korvix.example", "korvix.example", "node.korvix.example"},
                                 {"google.cn", "g.cn"}};
  deps.windows_tun_dns = true;
  deps.pick_interface = []() -> Result<std::string> { return std::string("Ethernet"); };
  deps.getenv = nullptr;
  deps.register_config = nullptr;
  deps.write_diagnostics = nullptr;
  return deps;
}

TEST(AssembleOptsWithConverter, SampleLinkMatchesTheGoldenFile) {
  share::testing::TableCore core;
  ConfigAssembler assembler(GoldenDeps(core));
  // Upper-case scheme, a node domain in mixed case with a trailing dot.
  const std::string link =
      " VLESS://00000000-0000-4000-8000-000000000001@Node.Example.NET.:443?type=ws&security=tls"
      "&sni=node.example.net&path=%2Fws&encryption=none#Sample ";
  auto cfg = assembler.AssembleOpts(
      {link,
       {R"({"type":"field","domain":["full:intranet.example"],"outboundTag":"direct"})"},
       false,
       "info"});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  std::ifstream in(
      std::string(KORVIX_SOURCE_DIR) + "/engine_helper/shell/testdata/assembled_sample_link.json",
      std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(*cfg, golden.str());
  // The candidate as converted and its projection read differently: two checks, no more.
  EXPECT_EQ(core.builds(), 2);
}

TEST(AssembleOptsWithConverter, ChecksOnlyTheOutboundThatIsKept) {
  share::testing::TableCore core;
  ConfigAssembler assembler(GoldenDeps(core));
  const std::string links =
      "vless://00000000-0000-4000-8000-000000000001@a.example:443\n"
      "vless://00000000-0000-4000-8000-000000000001@b.example:443\n"
      "vless://00000000-0000-4000-8000-000000000001@c.example:443";
  auto cfg = assembler.AssembleOpts({links, {}, false, "info"});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(core.builds(), 1);
}

TEST(AssembleOptsWithConverter, ASlowCoreFailsTheStartInsteadOfHanging) {
  share::testing::TableCore core;
  // Every check would take a minute; each gives up at its budget, which the first one spends.
  share::testing::TableCore::TimePoint unused{};
  core.Slow(std::chrono::minutes(1), &unused);
  ConfigAssembler assembler(GoldenDeps(core));
  auto cfg = assembler.AssembleOpts(
      {"vless://00000000-0000-4000-8000-000000000001@a.example:443", {}, false, "info"});
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message(), "parse_share: outbound checks timed out");
  ASSERT_EQ(core.budgets().size(), 1u);
  EXPECT_LE(core.budgets()[0], kShareChecksBudget);
}

}  // namespace
}  // namespace korvix::helper_shell
