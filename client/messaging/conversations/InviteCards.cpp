/*
 * Turns invite codes into display maps for QML. It fetches each code's preview through the invite
 * API and joins through a hook the owner sets. Per-code containers hold previews, running lookups,
 * failed codes and running joins. card reads them and starts a lookup for an unknown code. Each
 * finished lookup and each join step calls bump, and the changed revision tells views to ask for
 * cards again.
 */
#include "conversations/InviteCards.h"

#include "api/ApiClient.h"
#include "api/InviteApi.h"
#include "i18n/Localisation.h"

#include <QPointer>

InviteCards::InviteCards(ApiClient *api, QObject *parent) : QObject(parent), m_api(api) {}

InviteCards::State InviteCards::stateOf(const InvitePreview &preview, const QDateTime &now)
{
    // An expiry that does not parse never expires the invite. The invite still reads Temporary,
    // because expiresAt is set.
    if (preview.expiresAt) {
        const QDateTime expires = QDateTime::fromString(*preview.expiresAt, Qt::ISODateWithMs);
        if (expires.isValid() && expires <= now)
            return State::Expired;
    }
    // A maxUses of zero means no limit, and expiry is checked first. Example: maxUses 5 with
    // useCount 5 gives UsedUp, unless the expiry has passed.
    if (preview.maxUses && *preview.maxUses != 0 && preview.useCount >= *preview.maxUses)
        return State::UsedUp;
    return preview.expiresAt ? State::Temporary : State::Permanent;
}

void InviteCards::bump()
{
    ++m_revision;
    emit changed();
}

QVariantMap InviteCards::card(const QString &code)
{
    const auto t = [](const char *key, const QVariantMap &params = {}) {
        return i18n::translate(QString::fromLatin1(key), params);
    };
    QVariantMap out{{QStringLiteral("kicker"), t("social.inviteCard.kicker")}};
    // A failed code stays unavailable with a disabled button. Only lookUp clears m_failed, and
    // card does not call it for such a code.
    if (m_failed.contains(code)) {
        out.insert(QStringLiteral("unavailable"), true);
        out.insert(QStringLiteral("stateText"), t("social.inviteCard.unavailable"));
        out.insert(QStringLiteral("buttonText"), t("social.actions.join"));
        out.insert(QStringLiteral("buttonEnabled"), false);
        return out;
    }
    const auto it = m_previews.constFind(code);
    if (it == m_previews.cend()) {
        // lookUp marks the code loading before its first await, so later calls made while the
        // request runs start no second one.
        if (!m_loading.contains(code))
            lookUp(code);
        out.insert(QStringLiteral("loading"), true);
        out.insert(QStringLiteral("stateText"), t("social.inviteCard.loading"));
        out.insert(QStringLiteral("buttonEnabled"), false);
        return out;
    }
    const InvitePreview &preview = it.value();
    const State state = stateOf(preview, QDateTime::currentDateTimeUtc());
    const char *stateKey = state == State::Expired     ? "social.inviteCard.expired"
                           : state == State::UsedUp    ? "social.inviteCard.maxUsesReached"
                           : state == State::Temporary ? "social.inviteCard.temporary"
                                                       : "social.inviteCard.permanent";
    QString initials;
    // Takes up to the first two words: "my home server" gives "MH", and an empty name gives no
    // initials.
    for (const QString &word : preview.serverName.split(u' ', Qt::SkipEmptyParts).mid(0, 2))
        initials += word.left(1).toUpper();
    const bool joining = m_joining.contains(code);
    const bool member = m_isMember && m_isMember(preview.serverId);
    out.insert(QStringLiteral("serverName"), preview.serverName);
    out.insert(QStringLiteral("iconUrl"),
               preview.serverIconUrl ? QVariant(*preview.serverIconUrl) : QVariant());
    out.insert(QStringLiteral("initials"), initials);
    out.insert(QStringLiteral("membersText"),
               t("common.membersCount", {{QStringLiteral("count"), preview.memberCount}}));
    out.insert(QStringLiteral("stateText"), t(stateKey));
    out.insert(QStringLiteral("buttonText"), joining  ? t("social.inviteCard.opening")
                                             : member ? t("social.actions.open")
                                                      : t("social.actions.join"));
    // Members can still press the button, which reads Open. Only a running join or a dead invite
    // disables it.
    out.insert(QStringLiteral("buttonEnabled"),
               !joining && state != State::Expired && state != State::UsedUp);
    return out;
}

QCoro::Task<> InviteCards::lookUp(QString code)
{
    QPointer<InviteCards> self(this);
    m_loading.insert(code);
    m_failed.remove(code);
    const ApiResult<InvitePreview> result = co_await m_api->invites().get(code);
    if (!self)
        co_return;
    m_loading.remove(code);
    if (result)
        m_previews.insert(code, result.value());
    else
        m_failed.insert(code);
    bump();
}

void InviteCards::join(const QString &code)
{
    runJoin(code);
}

QCoro::Task<> InviteCards::runJoin(QString code)
{
    // A second join of a code that is already joining does nothing, and so does an unset hook.
    if (m_joining.contains(code) || !m_join)
        co_return;
    QPointer<InviteCards> self(this);
    m_joining.insert(code);
    bump();
    // The hook's bool is ignored. The button returns to normal either way, and failures show their
    // own toasts.
    co_await m_join(code);
    if (!self)
        co_return;
    m_joining.remove(code);
    bump();
}
