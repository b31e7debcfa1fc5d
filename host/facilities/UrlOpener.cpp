#include "facilities/UrlOpener.h"

#include <QProcess>

QString SystemUrlOpener::platformProgram()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("open");
#else
    return QStringLiteral("xdg-open");
#endif
}

bool SystemUrlOpener::openUrl(const QString &url)
{
    // Detached, with the address as the single argument (no shell ever sees it); the
    // opener's output is not captured.
    QProcess process;
    process.setProgram(m_program);
    process.setArguments({url});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}
