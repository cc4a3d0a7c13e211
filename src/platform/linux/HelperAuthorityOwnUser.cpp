/*
 * Authorises a peer only when its uid equals the helper's own; otherwise it refuses and names both
 * uids in the reason.
 */
#include "platform/linux/HelperAuthorityOwnUser.h"

using namespace Qt::StringLiterals;

namespace quillar {

bool HelperAuthorityOwnUser::authorize(const PeerProcess& peer, QString* reason) const
{
    // The reason is written only on refusal, so a non-null pointer is needed whenever uids differ.
    if (peer.uid() == m_uid)
        return true;
    *reason = u"user %1 is not the helper's own user %2"_s.arg(peer.uid()).arg(m_uid);
    return false;
}

} // namespace quillar
