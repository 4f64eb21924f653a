/*
 * Checks that QML bindings to the texts are evaluated again when the locale changes. A small
 * object binds a section's text, a nested section's text and a call with a parameter, then
 * switches the locale from inside QML.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <memory>

// The module is linked statically, so its plugin has to be named here for the engine to find it.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)

namespace {

TEST(TextsQml, BindingsFollowTheLocale) {
  // QCoreApplication keeps references to argc and argv, so both must outlive it.
  int argc = 1;
  char arg0[] = "texts_qml_test";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));  // where static QML modules keep their files
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQml
    import Korvix.Texts
    QtObject {
      property string email: Texts.account.email
      property string mode: Texts.routingRules.modes.domainExact
      property string price: Texts.labeledPrice("9.99")
      function toChinese() { Texts.locale = "zhCn" }
    })",
                    QUrl(QStringLiteral("qrc:/texts_qml_test.qml")));
  std::unique_ptr<QObject> obj(component.create());
  ASSERT_TRUE(obj) << component.errorString().toStdString();
  EXPECT_EQ(obj->property("email").toString().toStdString(), "Email");
  EXPECT_EQ(obj->property("price").toString().toStdString(), "Price: 9.99");
  // Nothing but the locale is assigned, so the new values below can only come from the bindings
  // running again, the labeledPrice call included.
  QMetaObject::invokeMethod(obj.get(), "toChinese");
  EXPECT_EQ(obj->property("email").toString().toStdString(), "邮箱");
  EXPECT_EQ(obj->property("mode").toString().toStdString(), "域名（精确）");
  EXPECT_EQ(obj->property("price").toString().toStdString(), "价格: 9.99");
}

}  // namespace
