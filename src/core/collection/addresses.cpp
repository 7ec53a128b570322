#include "core/collection/addresses.h"

#include "text/gbktext.h"

#include <QRegularExpression>
#include <QUrl>

QByteArray animationAddress(const QByteArray& address) {
    const QByteArray swf = address.left(qMax<qsizetype>(0, address.size() - 5)) + ".swf";
    return gbk::replaceFirst(swf, "/avatar/", "/api/avatar/");
}

namespace {

// A browser reads a backslash in a web address before its query as a slash,
// also where it ends the host ("a.example\@b.example" is a.example), and
// so does the page engine with what it is given. Given the same text, the
// program asks for the same page: the address is handed over in that form.
// In the query and the fragment a backslash stays one, sent as %5C, the safe
// form of it wherever a command could take it as more than a character.
QString withSlashes(const QString& address) {
    qsizetype end = 0;
    while (end < address.size() && address[end] != u'?' && address[end] != u'#')
        ++end;
    return QString(address.left(end)).replace(u'\\', u'/') + address.mid(end);
}

} // namespace

std::optional<QString> webAddressToOpen(const QString& typed) {
    const QString address = withSlashes(typed);
    // A leading "name:" is a scheme unless it is a host followed by a port
    // ("example.com:8080/x").
    static const QRegularExpression schemePrefix(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    static const QRegularExpression hostAndPort(
        QStringLiteral("^[A-Za-z0-9.-]+:[0-9]+(?:[/?#].*)?$"),
        QRegularExpression::DotMatchesEverythingOption);
    QString candidate = address;
    const QRegularExpressionMatch scheme = schemePrefix.match(address);
    if (scheme.hasMatch() && !hostAndPort.match(address).hasMatch()) {
        const QString name = scheme.captured(1).toLower();
        if (name != u"http" && name != u"https")
            return std::nullopt;
    } else {
        candidate = QStringLiteral("http://") + address;
    }
    const QUrl url(candidate, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString opened = url.scheme().toLower();
    if (opened != u"http" && opened != u"https")
        return std::nullopt;
    return candidate;
}
