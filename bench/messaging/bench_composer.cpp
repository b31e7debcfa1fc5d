// The composer's draft per keystroke: keeping the mention spans in step with an edit of a
// 10,000-character draft that holds 200 mentions (goal: under 50 µs), and the mention list
// for a one-letter query among 5,000 members (goal: under 2 ms).

#include "composer/ComposerDraft.h"
#include "composer/MentionDirectory.h"
#include "i18n/Localisation.h"
#include "mentions/MentionTokens.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// Builds a UUID-shaped id with n zero-padded to 12 digits in the last group. Roles use n from
// 100000, so their ids never collide with the 5,000 member ids.
QString id(int n)
{
    return QStringLiteral("4f1e2d3c-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// About 10,000 characters of text with 200 mentions spread through it.
MentionText longDraft()
{
    // Each of the 200 rounds appends 33 characters of text, then "@" and the label, then a space.
    // The span runs from the "@" to just after the label. This gives roughly 9,000 characters
    // before padding.
    MentionText draft;
    for (int i = 0; i < 200; ++i) {
        draft.text += QStringLiteral("some ordinary words of chat text ");
        // The end is a placeholder 0, filled in once the label has been appended.
        MentionSpan span{id(i), MentionKind::User, QStringLiteral("Member %1").arg(i), draft.text.size(), 0};
        draft.text += u'@' + span.label;
        span.end = draft.text.size();
        draft.spans.append(span);
        draft.text += u' ';
    }
    // Pads with "filler " until the text reaches at least 10,000 characters, which can overshoot
    // by up to six.
    while (draft.text.size() < 10000)
        draft.text += QStringLiteral("filler ");
    return draft;
}

QList<ServerMember> members(int count)
{
    static const QStringList first{QStringLiteral("Ada"),   QStringLiteral("Bora"),   QStringLiteral("Cem"),
                                   QStringLiteral("Deniz"), QStringLiteral("Ece"),    QStringLiteral("Ali"),
                                   QStringLiteral("Işık"),  QStringLiteral("Zeynep"), QStringLiteral("Mert")};
    QList<ServerMember> out;
    for (int i = 0; i < count; ++i) {
        ServerMember m;
        m.userId = id(i);
        // Nine first names cycle, each followed by its index, so every display name is distinct.
        // Every fifth member also gets a nickname.
        m.displayName = first.at(i % first.size()) + QStringLiteral(" %1").arg(i);
        m.username = QStringLiteral("user%1").arg(i);
        if (i % 5 == 0)
            m.nickname = QStringLiteral("nick %1").arg(i);
        m.mentionsEnabled = true;
        out.append(m);
    }
    return out;
}

QList<Role> roles()
{
    QList<Role> out;
    for (int i = 0; i < 20; ++i) {
        Role r;
        r.id = id(100000 + i);
        r.name = QStringLiteral("role %1").arg(i);
        r.position = i;
        r.mentionable = true;
        out.append(r);
    }
    return out;
}

// One keystroke in the middle of the draft, then its deletion: spans alone.
void BM_FollowEdit(benchmark::State &state)
{
    const MentionText draft = longDraft();
    // The edit lands three characters before the start of span 100, in the plain text after span
    // 99. Spans 100 to 199 move by one character, and the earlier spans stay put.
    const qsizetype at = draft.spans.at(100).start - 3;
    QString typed = draft.text;
    typed.insert(at, u'x');
    QList<MentionSpan> spans = draft.spans;
    // Typing and deleting alternate, so the spans return to their starting state every two
    // iterations and the text never grows.
    bool forth = true;
    for (auto _ : state) {
        if (forth)
            followEdit(spans, draft.text, typed);
        else
            followEdit(spans, typed, draft.text);
        forth = !forth;
        benchmark::DoNotOptimize(spans.data());
    }
    state.counters["spans"] = double(spans.size());
}
BENCHMARK(BM_FollowEdit)->Unit(benchmark::kMicrosecond);

// The same keystroke through the whole draft: spans, caret, trigger and mention list.
void BM_DraftKeystroke(benchmark::State &state)
{
    const MentionText draft = longDraft();
    ComposerDraft composer;
    // The directory of 5,000 members and 20 roles is built once, outside the timed loop.
    composer.setDirectory(std::make_shared<const MentionDirectory>(
        members(5000), roles(), QString(), QStringLiteral("Role"), i18n::Language::En));
    composer.reset(draft);
    const qsizetype at = draft.spans.at(100).start - 3;
    QString typed = draft.text;
    typed.insert(at, u'x');
    bool forth = true;
    for (auto _ : state) {
        // The caret sits after the inserted "x" when typing and back at the edit position when
        // deleting.
        if (forth)
            composer.edit(typed, at + 1);
        else
            composer.edit(draft.text, at);
        forth = !forth;
    }
    state.counters["spans"] = double(composer.spans().size());
}
BENCHMARK(BM_DraftKeystroke)->Unit(benchmark::kMicrosecond);

void BM_Suggestions(benchmark::State &state)
{
    // The language comes from the benchmark argument, and En and Tr are registered below.
    const MentionDirectory directory(members(5000), roles(), QString(), QStringLiteral("Rol"),
                                     i18n::Language(state.range(0)));
    qsizetype found = 0;
    for (auto _ : state) {
        // A one-letter query, "a", which matches many of the generated names.
        found = directory.suggestions(QStringLiteral("a")).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["items"] = double(found);
}
BENCHMARK(BM_Suggestions)
    ->Arg(int(i18n::Language::En))
    ->Arg(int(i18n::Language::Tr))
    ->Unit(benchmark::kMicrosecond);

// Preparing the directory, once per change of the member or role list.
void BM_DirectoryBuild(benchmark::State &state)
{
    const QList<ServerMember> list = members(5000);
    const QList<Role> roleList = roles();
    for (auto _ : state) {
        // Each iteration times only the construction of the directory from the prepared lists,
        // under Turkish rules.
        MentionDirectory directory(list, roleList, QString(), QStringLiteral("Role"), i18n::Language::Tr);
        benchmark::DoNotOptimize(&directory);
    }
}
BENCHMARK(BM_DirectoryBuild)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
