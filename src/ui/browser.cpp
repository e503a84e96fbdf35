#include "ui/browser.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QUrl>

namespace kelmora {

bool openbrowser(const std::string &address) {
    // Taken as the encoded bytes the cluster sent, so the state in it reaches the provider unchanged.
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http"))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace kelmora
