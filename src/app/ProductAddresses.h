#pragma once

#include <QString>

namespace vellumark::ProductAddresses {

// The product's own pages and mailbox, opened from the Help menu and the
// sidebar footer.
inline QString documentation() { return QStringLiteral("https://vellumark.tessolin.io/help"); }
inline QString news() { return QStringLiteral("https://vellumark.tessolin.io/news"); }
inline QString community() { return QStringLiteral("https://vellumark.tessolin.io/community"); }
inline QString supportMailbox() { return QStringLiteral("support@tessolin.io"); }

} // namespace vellumark::ProductAddresses
