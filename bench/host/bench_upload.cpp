// A 25 MiB attachment through the host's upload_presigned_post command to parlora-service's
// object storage on loopback: wall time per upload and the bench process's peak memory above
// its level before the file was read. The service runs as its own process, so the memory
// figure is the host side alone.

#include "bridge/HostBridge.h"
#include "commands/DesktopCommands.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

// The file size: 25 × 1024 × 1024 bytes.
constexpr qint64 kFileBytes = 26214400;

// VmRSS / VmHWM of this process in KiB.
qint64 statusKiB(const char *field)
{
    // The field argument includes the colon, for example "VmRSS:". The number after it is in kB.
    // The function returns -1 when the file or the field is missing.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resets the peak (VmHWM) to the current resident size.
void resetPeak()
{
    // If this file cannot be opened, the peak is not reset, and the later VmHWM reading may
    // include highs from before this iteration.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Runs the Qt event loop in 10 ms slices until done() holds or ms milliseconds pass, then returns
// done() once more. Network replies, timers and futures only progress inside these calls, because
// nothing here calls exec().
template <typename Done> bool pump(Done done, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Waits up to 600,000 ms (10 minutes) for the bridge call. QFuture::result() still blocks if the
// future has not finished by then.
BridgeResult wait(QFuture<BridgeResult> future)
{
    pump([&] { return future.isFinished(); }, 600000);
    return future.result();
}

// parlora-service in its own process with alice and a server of hers.
class ServiceProcess
{
public:
    // Starts the service on a loopback port with its data in a temporary directory. It reads the
    // first output line to learn the base URL, then registers a user, creates a server and takes
    // that server's first channel. It throws only when no line appears or when no channel id comes
    // back.
    ServiceProcess()
    {
        m_process.setProgram(QStringLiteral(PARLORA_SERVICE_EXECUTABLE));
        // Port 0 lets the system pick a free port, which is why the address has to be parsed from
        // the service's output.
        m_process.setArguments({"--listen", "127.0.0.1:0", "--data", m_dir.path()});
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        if (!pump([this] { return m_process.canReadLine(); }))
            throw std::runtime_error("the service did not start");
        const auto listening = QRegularExpression(QStringLiteral(R"(listening on (http://[^\s]+))"))
                                   .match(QString::fromUtf8(m_process.readLine()));
        m_base = listening.captured(1);
        const QJsonArray legal{QJsonObject{{"slug", "terms-of-service"}, {"version", "2026-01-15"}},
                               QJsonObject{{"slug", "privacy-policy"}, {"version", "2026-01-15"}}};
        // Registration runs while m_token is still empty, so it is sent without an Authorization
        // header. Every later request carries the returned access token.
        m_token = post("/api/auth/register", {{"username", "alice"},
                                              {"email", "alice@example.com"},
                                              {"password", "benchmark password"},
                                              {"acceptedLegalDocuments", legal}})
                      .value("accessToken")
                      .toString()
                      .toUtf8();
        const QString serverId = post("/api/servers", {{"name", "Bench"}}).value("id").toString();
        // The first channel listed for the new server becomes the target of every upload session.
        m_channelId = QJsonDocument::fromJson(request("GET", "/api/servers/" + serverId + "/channels", {}))
                          .array()
                          .first()["id"]
                          .toString();
        if (m_channelId.isEmpty())
            throw std::runtime_error("the service gave no channel");
    }
    // Asks the service to stop, then waits up to 5 s for it to exit.
    ~ServiceProcess()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    // A fresh session is requested each iteration and declares the exact byte count. The reply
    // supplies uploadUrl, fields and objectKey, which the benchmark reads.
    QJsonObject uploadSession()
    {
        return post("/api/channels/" + m_channelId + "/messages/attachments/upload-session",
                    {{"fileName", "bench.bin"},
                     {"contentType", "application/octet-stream"},
                     {"size", double(kFileBytes)}});
    }
    // Each stored object is a file named by its key under the temporary data directory, so the
    // benchmark can delete it between iterations.
    QString storedPath(const QString &key) const { return m_dir.filePath("objects/" + key); }

private:
    QByteArray request(const QByteArray &method, const QString &path, const QByteArray &body)
    {
        // Every request, including the GET with an empty body, is sent with a JSON content type.
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!m_token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + m_token);
        // The unique_ptr deletes the reply when request() returns. The wait before reading uses
        // pump's default of 30 s.
        std::unique_ptr<QNetworkReply> reply(m_nam.sendCustomRequest(request, method, body));
        pump([&] { return reply->isFinished(); });
        return reply->readAll();
    }
    QJsonObject post(const QString &path, const QJsonObject &body)
    {
        return QJsonDocument::fromJson(
                   request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact)))
            .object();
    }

    // m_dir is declared before m_process, so its path exists when the constructor builds the
    // arguments. Members are destroyed in reverse order, so the directory is removed after the
    // process object is gone.
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_base;
    QByteArray m_token;
    QString m_channelId;
    QNetworkAccessManager m_nam;
};

void BM_UploadPresignedPost25MiB(benchmark::State &state)
{
    ServiceProcess service;
    HostBridge bridge;
    // Registers the desktop command set on the bridge so that the invoke() call below can dispatch
    // upload_presigned_post.
    desktop_commands::registerAll(bridge, nullptr, nullptr);
    qint64 worstPeakKiB = 0;
    for (auto _ : state) {
        // Creating the session and reading idle memory are left out of the timing. Only building
        // the buffer, the upload and freeing the buffer are timed.
        state.PauseTiming();
        const QJsonObject session = service.uploadSession();
        // The baseline RSS is taken just before the peak is reset, so VmHWM minus this value is
        // the growth caused by this upload.
        const qint64 idleKiB = statusKiB("VmRSS:");
        resetPeak();
        state.ResumeTiming();

        // The client reads the whole file into memory and hands it over in one call.
        QByteArray bytes(kFileBytes, Qt::Uninitialized);
        // Writes one byte into each 4096-byte page so that every page is touched and becomes
        // resident, as a real file read would make it. Each written value is the page index cast
        // to char.
        for (qsizetype i = 0; i < bytes.size(); i += 4096)
            bytes[i] = char(i >> 12);
        const BridgeResult result = wait(bridge.invoke(
            QStringLiteral("upload_presigned_post"),
            {{"url", session["uploadUrl"]}, {"fields", session["fields"]}, {"fileName", "bench.bin"}},
            {{"fileBytes", bytes}}));
        bytes = QByteArray();

        state.PauseTiming();
        // On failure, the bridge's error text becomes the skip message and the loop stops.
        if (!result.ok) {
            state.SkipWithError(qPrintable(result.error));
            break;
        }
        // Keeps the largest growth over all iterations, in KiB.
        worstPeakKiB = std::max(worstPeakKiB, statusKiB("VmHWM:") - idleKiB);
        QFile::remove(service.storedPath(session["objectKey"].toString()));
        state.ResumeTiming();
    }
    // The byte count lets the library report throughput, for example 8 iterations × 26,214,400
    // bytes.
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    state.counters["peak_above_idle_MiB"] = double(worstPeakKiB) / 1024.0;
    // The peak expressed in multiples of the file size. For example, a peak of 51,200 KiB gives
    // 51,200 × 1024 / 26,214,400 = 2.0.
    state.counters["peak_over_file_size"] = double(worstPeakKiB) * 1024.0 / double(kFileBytes);
}
// Real time is measured because the upload waits on the event loop and on the separate service
// process, and CPU time would miss those waits.
BENCHMARK(BM_UploadPresignedPost25MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
