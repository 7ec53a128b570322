#include "core/collection/addresses.h"

#include "text/gbktext.h"

#include <QRegularExpression>
#include <QUrl>

QByteArray animationAddress(const QByteArray& address) {
    const QByteArray swf = address.left(qMax<qsizetype>(0, address.size() - 5)) + ".swf";
    return gbk::replaceFirst(swf, "/avatar/", "/api/avatar/");
}

std::optional<QString> webAddressToOpen(const QString& address) {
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
