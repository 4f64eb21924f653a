/*
 * Checks that ShellSessionVm gives its session's values through its getters and fires changed when
 * the session changes.
 */
#include "app/root/session/shell_session_vm.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/business/shell_session/shell_session_test_fixture.h"

namespace korvix::app {
namespace {

TEST(ShellSessionVmTest, MirrorsTheStateAndSignalsEachChange) {
  business::testing::SessionFixture f;
  ShellSessionVm vm(*f.session);
  QSignalSpy spy(&vm, &ShellSessionVm::changed);
  EXPECT_FALSE(vm.bootstrapped());
  EXPECT_FALSE(vm.needLogin());
  f.run(f.session->bootstrapShell());
  EXPECT_GE(spy.count(), 1);
  EXPECT_TRUE(vm.bootstrapped());
  EXPECT_TRUE(vm.hasSession());
  EXPECT_EQ(vm.contactTelegram(), "@help");
  EXPECT_EQ(vm.selectedKey(), "n-default");
  EXPECT_TRUE(vm.canBrowseNodes());
  // The bootstrap may signal more than once, so the count is taken again here; choosing one node
  // must then add exactly one signal.
  const int before = spy.count();
  f.session->selectNode(business::testing::SessionFixture::node("B"));
  EXPECT_EQ(spy.count(), before + 1);
  EXPECT_EQ(vm.selectedTitle(), "Node B");
}

}  // namespace
}  // namespace korvix::app
