#include "desktops/devices.h"

#include <algorithm>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>

#include "config/devicekeys.h"

namespace kelmora {

namespace {
const char *const folderprefix = "kelmora-viewer-";

// In a shared temporary folder only our own earlier folders may go.
bool ours(const QFileInfo &folder) {
#ifndef _WIN32
    return folder.ownerId() == static_cast<uint>(::getuid());
#else
    (void)folder;
    return true;
#endif
}
} // namespace

OrderedMap<std::string> policyentries(const DevicePolicy &policy) {
    OrderedMap<std::string> e;
    if (policy.usb) {
        // 0 is the only way to switch USB off from the file; "manual" keeps the menu but connects nothing itself.
        e.set("enable-usbredir", *policy.usb == "off" ? "0" : "1");
        if (*policy.usb != "off")
            e.set("enable-usb-autoshare", *policy.usb == "auto" ? "1" : "0");
    }
    if (policy.usb_auto_filter)
        e.set("usb-filter", *policy.usb_auto_filter);
    if (policy.smartcard)
        e.set("enable-smartcard", *policy.smartcard ? "1" : "0");
    return e;
}

std::optional<std::string> viewersettingstext(const DevicePolicy &policy) {
    if (!policy.monitors && !policy.clipboard)
        return std::nullopt;
    std::string text = "[fallback]\n";
    if (policy.monitors && !policy.monitors->empty())
        text += "monitor-mapping=" + monitormapping(*policy.monitors) + "\n";
    if (policy.clipboard)
        text += std::string("share-clipboard=") + (*policy.clipboard ? "true" : "false") + "\n";
    return text;
}

std::vector<std::string> kioskhotkeysoff(const DevicePolicy &policy) {
    std::vector<std::string> off;
    if (!policy.kiosk_escape_keys)
        off = {"release-cursor", "toggle-fullscreen"};
    for (const std::string &name : policy.kiosk_hotkeys_off)
        if (std::find(off.begin(), off.end(), name) == off.end())
            off.push_back(name);
    return off;
}

OrderedMap<std::string> withouthotkeys(const OrderedMap<std::string> &entries, const std::vector<std::string> &off) {
    OrderedMap<std::string> kept;
    for (const auto &[key, value] : entries)
        if (std::find(off.begin(), off.end(), key) == off.end())
            kept.set(key, value);
    return kept;
}

std::optional<std::string> hotkeyoption(const OrderedMap<std::string> &entries, const std::vector<std::string> &off) {
    if (off.empty())
        return std::nullopt;
    std::string keep;
    for (const std::string &name : hotkeynames()) {
        const std::string *binding = entries.find(name);
        // A binding with a comma or an equals sign would break the option's own syntax; the file still has it.
        if (!binding || binding->empty() || std::find(off.begin(), off.end(), name) != off.end() ||
            binding->find_first_of(",=") != std::string::npos)
            continue;
        keep += (keep.empty() ? "" : ",") + name + "=" + *binding;
    }
    // Nothing left to bind: the file alone leaves every hotkey unbound, and an empty option would be refused.
    if (keep.empty())
        return std::nullopt;
    return "--hotkeys=" + keep;
}

std::string viewerconfigbase() {
    // Read directly: asking Qt for the runtime folder would make one in /tmp, with a warning, when there is none.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime.toStdString();
    return QDir::tempPath().toStdString();
}

Result<std::string> makeviewerconfig(const std::string &base, const std::string &text) {
    const QDir parent(QString::fromStdString(base));
    // A viewer reads its settings when it starts, so a folder a day old serves nobody any more.
    const QDateTime stale = QDateTime::currentDateTimeUtc().addDays(-1);
    for (const QFileInfo &old : parent.entryInfoList({QString(folderprefix) + "*"}, QDir::Dirs | QDir::NoSymLinks))
        if (old.isDir() && old.lastModified().toUTC() < stale && ours(old))
            QDir(old.filePath()).removeRecursively();

    QTemporaryDir dir(parent.filePath(QString(folderprefix) + "XXXXXX"));
    auto failed = [&](const std::string &what) {
        return Result<std::string>::fail(
            Failure(FailureKind::Program, "cannot write the viewer's settings in " + base + ": " + what));
    };
    if (!dir.isValid())
        return failed(dir.errorString().toStdString());
    if (!QDir(dir.path()).mkpath("virt-viewer"))
        return failed("cannot make the folder virt-viewer");
    QFile file(dir.filePath("virt-viewer/settings"));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.flush())
        return failed(file.errorString().toStdString());
    file.close();
    // The viewer outlives this program and reads the folder after the wait for it may have ended.
    dir.setAutoRemove(false);
    return Result<std::string>::ok(dir.path().toStdString());
}

} // namespace kelmora
