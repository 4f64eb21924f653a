import QtQuick
import QtQuick.Controls.Basic
import Korvix.Texts
import Korvix.Widgets
import Korvix.Auth
import Korvix.Feedback

// The feedback form: title, description and the captcha row in a scrollable column, the confirm
// button below it. The captcha box shows the dots while a captcha is fetched, then the image, or
// a refresh icon when there is none; a tap on it fetches a new one.
HostedDialog {
    id: root
    readonly property FeedbackVm dialogVm: root.vm as FeedbackVm
    objectName: "feedback_dialog"
    closeObjectName: "feedback_close"
    title: Texts.feedback
    bodyWidth: 300
    bodyHeight: 400
    onOpened: root.dialogVm.shown()

    Flickable {
        id: scroll
        width: parent.width
        height: parent.height - submitButton.height - 16
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: form
            width: scroll.width
            spacing: 16
            AuthTextField {
                objectName: "feedback_title"
                width: parent.width
                label: Texts.title
                dark: root.dark
                text: root.dialogVm.title
                onTextEdited: root.dialogVm.title = text
            }
            Item {
                width: parent.width
                height: 120
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: root.kx.lilac
                    border.width: description.activeFocus ? 1 : 0
                    border.color: root.dark ? "#FDFCFF" : "#7864F6"
                }
                // The label floats above the text once the field has the focus or holds text.
                Text {
                    objectName: "feedback_description_label"
                    visible: description.floated
                    x: 12
                    y: 6
                    text: Texts.description
                    textFormat: Text.PlainText
                    color: root.dark ? "#FFFFFF" : "#7864F6"
                    font.pixelSize: 11
                }
                ScrollView {
                    anchors.fill: parent
                    TextArea {
                        id: description
                        objectName: "feedback_description"
                        text: root.dialogVm.description
                        onTextChanged: if (text !== root.dialogVm.description) root.dialogVm.description = text
                        readonly property bool floated: activeFocus || text.length > 0
                        placeholderText: floated ? "" : Texts.description
                        placeholderTextColor: Qt.rgba(root.kx.text.r, root.kx.text.g,
                                                      root.kx.text.b, 0.5)
                        color: root.kx.text
                        selectionColor: root.kx.accent
                        selectedTextColor: "#FFFFFF"
                        font.pixelSize: 14
                        leftPadding: 12
                        topPadding: floated ? 24 : 12
                        wrapMode: TextEdit.Wrap
                        verticalAlignment: TextEdit.AlignTop
                        selectByMouse: true
                        Accessible.name: Texts.description
                        background: Item {}
                    }
                }
            }
            Row {
                width: parent.width
                spacing: 8
                AuthTextField {
                    objectName: "feedback_code"
                    width: parent.width - 8 - 120
                    anchors.verticalCenter: parent.verticalCenter
                    label: Texts.account.verificationCode
                    prefixIcon: "lock"
                    dark: root.dark
                    text: root.dialogVm.code
                    onTextEdited: root.dialogVm.code = text
                }
                Rectangle {
                    objectName: "feedback_captcha"
                    width: 120
                    height: 48
                    radius: 8
                    color: root.kx.lilac
                    Accessible.role: Accessible.Button
                    Accessible.name: Texts.account.verificationCode
                    ShellLoading {
                        objectName: "feedback_captcha_loading"
                        anchors.centerIn: parent
                        visible: root.dialogVm.captchaBusy
                        color: root.dark ? "#FFFFFF" : "#000000"
                    }
                    Image {
                        id: captchaImage
                        objectName: "feedback_captcha_image"
                        anchors.fill: parent
                        anchors.margins: 2
                        visible: !root.dialogVm.captchaBusy && root.dialogVm.captchaSource !== ""
                        source: root.dialogVm.captchaSource
                        fillMode: Image.PreserveAspectFit
                        cache: false
                    }
                    Image {
                        objectName: "feedback_captcha_refresh"
                        anchors.centerIn: parent
                        visible: !root.dialogVm.captchaBusy && (root.dialogVm.captchaSource === "" || captchaImage.status === Image.Error)
                        width: 24
                        height: 24
                        source: "qrc:/Korvix/Widgets/assets/images/icon_refresh.svg"
                        sourceSize.width: 24
                        sourceSize.height: 24
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: !root.dialogVm.captchaBusy
                        onClicked: root.dialogVm.reloadCaptcha()
                    }
                }
            }
        }
    }

    AuthPrimaryButton {
        id: submitButton
        objectName: "feedback_submit"
        anchors.bottom: parent.bottom
        width: parent.width
        label: Texts.confirm
        busyFlag: root.dialogVm.submitFlag
        onClicked: root.dialogVm.submit()
    }
}
