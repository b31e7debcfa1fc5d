/*
 * Micro-benchmarks of the localisation layer: a dictionary lookup for a fixed key, translation
 * through the current-language path and with a parameter, sorting 10,000 generated member names
 * under Turkish rules in two ways, and formatting a relative time. The name generator uses a fixed
 * seed, so both sort benchmarks work on the same list on every run. The current-language benchmark
 * installs a preference source and a system locale before its loop, and clears the source again
 * after the loop.
 */
#include "i18n/LocaleFormat.h"
#include "i18n/Localisation.h"
#include "i18n/TextDictionary.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>

using i18n::Language;

namespace {

// Picks from Turkish, accented and plain names in mixed case. About one in three gets a number
// below 1000 appended, and about one in four gets a second, upper-cased name. This gives the
// collator repeats and case-only differences to order.
QStringList memberNames(int count)
{
    static const QStringList first = {"Ahmet",  "ayşe",  "Çağrı", "çiğdem", "Deniz",  "Emre",
                                      "Gökhan", "ılgaz", "İpek",  "Kerem",  "Leyla",  "Mert",
                                      "Öykü",   "Şule",  "Tuğba", "Ümit",   "zeynep", "user",
                                      "Alice",  "bob",   "Chloé", "Émile",  "Zoë",    "Oğuz"};
    // The seed 42 makes every call return the same list.
    QRandomGenerator random(42);
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString name = first.at(int(random.bounded(qsizetype(first.size()))));
        if (random.bounded(3) == 0)
            name += QString::number(random.bounded(1000));
        if (random.bounded(4) == 0)
            name += QStringLiteral(" ") + first.at(int(random.bounded(qsizetype(first.size())))).toUpper();
        names.append(name);
    }
    return names;
}

void BM_TranslatePlain(benchmark::State &state)
{
    const QString key = QStringLiteral("settings.profile.blockedSubtitle");
    const TextDictionary &dictionary = TextDictionary::builtin();
    for (auto _ : state)
        benchmark::DoNotOptimize(dictionary.lookup(Language::En, key));
}
BENCHMARK(BM_TranslatePlain);

void BM_TranslateCurrentLanguage(benchmark::State &state)
{
    const QString preference = QStringLiteral("system");
    // The lambda captures the local preference by reference. The source is cleared after the loop,
    // before that local goes out of scope.
    i18n::setPreferenceSource([&] { return preference; });
    i18n::setSystemLocale(QStringLiteral("en-US"));
    const QString key = QStringLiteral("settings.profile.blockedSubtitle");
    for (auto _ : state)
        benchmark::DoNotOptimize(i18n::translate(key));
    i18n::setPreferenceSource({});
}
BENCHMARK(BM_TranslateCurrentLanguage);

void BM_TranslateWithParameter(benchmark::State &state)
{
    const QString key = QStringLiteral("typing.many");
    const QVariantMap params{{QStringLiteral("count"), 4}};
    for (auto _ : state)
        benchmark::DoNotOptimize(i18n::translateIn(Language::Tr, key, params));
}
BENCHMARK(BM_TranslateWithParameter);

void BM_SortNamesCompareText(benchmark::State &state)
{
    const QStringList names = memberNames(10000);
    i18n::compareText(names.first(), names.last(), Language::Tr); // build the collator
    for (auto _ : state) {
        // Each iteration copies the list and sorts the unsorted copy. The cost of the copy is
        // timed in both sort benchmarks alike.
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
            return i18n::compareText(a, b, Language::Tr) < 0;
        });
        benchmark::DoNotOptimize(sorted.constData());
    }
}
BENCHMARK(BM_SortNamesCompareText)->Unit(benchmark::kMillisecond);

void BM_SortNamesCollationKeys(benchmark::State &state)
{
    const QStringList names = memberNames(10000);
    for (auto _ : state) {
        QStringList sorted = names;
        // Sorts the same input through sortTexts, to compare with sorting by pairwise compareText
        // calls.
        i18n::sortTexts(sorted, Language::Tr);
        benchmark::DoNotOptimize(sorted.constData());
    }
}
BENCHMARK(BM_SortNamesCollationKeys)->Unit(benchmark::kMillisecond);

void BM_FormatRelative(benchmark::State &state)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A time 5400 s (90 minutes) in the past. Passing now explicitly keeps every iteration
    // formatting the same gap.
    const QDateTime time = now.addSecs(-5400);
    for (auto _ : state)
        benchmark::DoNotOptimize(i18n::formatRelative(time, Language::En, now));
}
BENCHMARK(BM_FormatRelative);

} // namespace

BENCHMARK_MAIN();
