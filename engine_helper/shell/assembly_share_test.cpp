// The assembly over the real share converter: a sample node link gives the golden configuration.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine_helper/share/share.h"
#include "engine_helper/share/testing/table_core.h"
#include "engine_helper/shell/assembly.h"
#include "engine_helper/shell/base_config.h"

namespace korvix::shell {
namespace {

TEST(AssembleOptsWithConverter, SampleLinkMatchesTheGoldenFile) {
  if (ServiceDomain(0) != "api.korvix.example" || SearchEngineDomain(1) != "g.cn")
    GTEST_SKIP() << "the golden file is written for the default settings";
  share::testing::TableCore core;
  AssemblerDeps deps;
  deps.convert = [&core](std::string_view link) {
    return share::ConvertShareLinksToXrayJson(link, "", core);
  };
  deps.pick_interface = []() -> Result<std::string> { return std::string("Ethernet"); };
  ConfigAssembler assembler(deps);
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
}

}  // namespace
}  // namespace korvix::shell
