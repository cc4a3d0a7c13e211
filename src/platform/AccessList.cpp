#include "platform/AccessList.h"

#include <cerrno>
#include <cstdint>

#include <sys/xattr.h>
#include <unistd.h>

#include <QByteArray>

using namespace Qt::StringLiterals;

namespace quillar::AccessList {

namespace {

// The kernel's binary form (include/uapi/linux/posix_acl_xattr.h).
constexpr std::uint32_t kVersion = 2;
constexpr qsizetype kHeaderSize = 4;
constexpr qsizetype kEntrySize = 8;
// No extended attribute is larger (XATTR_SIZE_MAX).
constexpr qsizetype kLargestList = 65536;

constexpr std::uint16_t kUserObject = 0x01;
constexpr std::uint16_t kUser = 0x02;
constexpr std::uint16_t kGroupObject = 0x04;
constexpr std::uint16_t kGroup = 0x08;
constexpr std::uint16_t kMask = 0x10;
constexpr std::uint16_t kOther = 0x20;
constexpr std::uint16_t kWrite = 0x02;

std::uint32_t little(QByteArrayView bytes, qsizetype at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

// The list in the attribute `name` of the open folder: nothing read (empty) when it has none or its file
// system keeps none; false with the errno when it cannot be read.
bool readList(int folder, const char* name, QByteArray& list, int& error)
{
    list.resize(kLargestList);
    const ssize_t size = ::fgetxattr(folder, name, list.data(), size_t(list.size()));
    if (size < 0) {
        list.clear();
        error = errno;
        return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
    }
    list.resize(size);
    return true;
}

} // namespace

std::optional<bool> grantsWriteToOthers(QByteArrayView list, uid_t owner, gid_t group, gid_t ownGroup)
{
    if (list.size() < kHeaderSize || (list.size() - kHeaderSize) % kEntrySize != 0 || little(list, 0, 4) != kVersion)
        return std::nullopt;
    // Named entries and the file's group are limited by the mask, wherever it stands in the list.
    std::uint16_t mask = 0xFFFF;
    for (qsizetype at = kHeaderSize; at < list.size(); at += kEntrySize) {
        if (little(list, at, 2) == kMask)
            mask = std::uint16_t(little(list, at + 2, 2));
    }
    bool grants = false;
    for (qsizetype at = kHeaderSize; at < list.size(); at += kEntrySize) {
        const std::uint16_t tag = std::uint16_t(little(list, at, 2));
        const bool writes = (little(list, at + 2, 2) & kWrite) != 0;
        const std::uint32_t id = little(list, at + 4, 4);
        switch (tag) {
        case kUserObject:
        case kMask:
            break;
        case kUser:
            grants = grants || (writes && (mask & kWrite) != 0 && id != owner);
            break;
        case kGroupObject:
            grants = grants || (writes && (mask & kWrite) != 0 && group != ownGroup);
            break;
        case kGroup:
            grants = grants || (writes && (mask & kWrite) != 0 && id != ownGroup);
            break;
        case kOther:
            grants = grants || writes;
            break;
        default:
            return std::nullopt;
        }
    }
    return grants;
}

QString writeFault(int folder, const struct stat& status)
{
    // What is made in the folder belongs to its maker, the user, and to the user's group, or to the
    // folder's group when the folder hands its group down.
    const gid_t ownGroup = ::getgid();
    const gid_t inherited = (status.st_mode & S_ISGID) != 0 ? status.st_gid : ownGroup;
    const struct {
        const char* name;
        gid_t group;
    } lists[] = {{"system.posix_acl_access", status.st_gid}, {"system.posix_acl_default", inherited}};
    for (const auto& [name, group] : lists) {
        QByteArray list;
        int error = 0;
        if (!readList(folder, name, list, error))
            return u"its access list cannot be read (%1)"_s.arg(qt_error_string(error));
        if (list.isEmpty())
            continue;
        const std::optional<bool> grants = grantsWriteToOthers(list, status.st_uid, group, ownGroup);
        if (!grants)
            return u"its access list cannot be read"_s;
        if (*grants)
            return u"other users can write to it (ACL)"_s;
    }
    return {};
}

} // namespace quillar::AccessList
