#pragma once

#include <sys/types.h>

#include "platform/HelperAuthority.h"

namespace quillar {

// Authorises the processes of one user: the helper's own, when it runs for tests and development on
// a socket of its own. Such a helper gives nobody more than that user already has.
class HelperAuthorityOwnUser final : public HelperAuthority {
public:
    explicit HelperAuthorityOwnUser(uid_t uid) : m_uid(uid) {}
    bool authorize(const PeerProcess& peer, QString* reason) const override;

private:
    uid_t m_uid;
};

} // namespace quillar
