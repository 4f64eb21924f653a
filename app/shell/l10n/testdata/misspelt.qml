import QtQml
import Korvix.Texts

QtObject {
    property string a: Texts.account.emial
}
