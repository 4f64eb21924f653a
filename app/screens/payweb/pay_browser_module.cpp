#include "app/screens/payweb/pay_browser_module.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#include <unistd.h>

namespace korvix::screens {

void preparePayBrowserModule() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

LoadedPayBrowser::LoadedPayBrowser(QString modulePath, async::Executor& loop)
    : path_(std::move(modulePath)), loop_(loop) {}

LoadedPayBrowser::~LoadedPayBrowser() = default;

PayBrowserPlatform& LoadedPayBrowser::platform() {
  if (!tried_) {
    tried_ = true;
    // The module stays loaded for the rest of the process: the browser's objects and the
    // toolkit's registrations of its types point into it.
    QLibrary module(path_);
    module.setLoadHints(QLibrary::PreventUnloadHint);
    auto entry = reinterpret_cast<PayBrowserModuleEntry>(module.resolve(kPayBrowserModuleEntry));
    if (entry != nullptr) loaded_.reset(entry(loop_));
    if (!loaded_) qWarning().noquote() << "pay browser unavailable:" << module.errorString();
  }
  return loaded_ ? *loaded_ : noPayBrowser();
}

async::Task<std::string> LoadedPayBrowser::runtimeVersion() { return platform().runtimeVersion(); }

async::Task<std::string> LoadedPayBrowser::dataRoot() { return platform().dataRoot(); }

async::Task<std::shared_ptr<PayBrowserEnvironment>> LoadedPayBrowser::createEnvironment(
    PayBrowserSetup setup, PayRequestHooks hooks) {
  return platform().createEnvironment(std::move(setup), std::move(hooks));
}

QString payBrowserModuleBesideProgram() {
  return QCoreApplication::applicationDirPath() + '/' + QLatin1String(kPayBrowserModuleFile);
}

bool makePrivateFolder(const QString& path) {
  constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
  const QFileInfo before(path);
  if (!before.exists()) {
    QDir parent = before.absoluteDir();
    if (!parent.mkpath(QStringLiteral("."))) return false;
    if (!parent.mkdir(before.fileName(), kOwnerOnly)) return false;
  }
  const QFileInfo info(path);
  // A folder someone else made, or a link to one, is not used: another user could read or plant
  // the browser's cookies there.
  if (!info.isDir() || info.isSymLink() || info.ownerId() != ::getuid()) return false;
  return QFile::setPermissions(path, kOwnerOnly);
}

}  // namespace korvix::screens
