import QtQml
import Korvix.Texts

QtObject {
    property string a: Texts.account.email
    property string b: Texts.routingRules.modes.domainExact
    property string c: Texts.latency.ms(35)
}
