/*
 * A flat list model of the files picked for the next message, shown above the composer through the
 * roles in roleNames. Files enter through pick, addUrls or addFiles, which enforce MaxFiles and
 * the per-file size limit. The upload step later changes entries through patchAttachment, and
 * insertAttachments puts entries back without limits. m_items is the only store. Each change in
 * row count is wrapped in begin/end calls and followed by countChanged, which feeds the count,
 * hasAttachments and canAddMoreAttachments properties.
 */
#include "attachments/AttachmentList.h"

#include "attachments/AttachmentRules.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QUuid>

AttachmentList::AttachmentList(std::function<void(const QString &)> toastError, QObject *parent)
    : QAbstractListModel(parent), m_toastError(std::move(toastError))
{
}

int AttachmentList::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent, such as a row, has no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant AttachmentList::data(const QModelIndex &index, int role) const
{
    // Rejects indexes from another model, rows out of range and child indexes before at() is
    // reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AttachmentDraft &item = m_items.at(index.row());
    switch (role) {
    case IdRole:
        return item.id;
    case Qt::DisplayRole:
    case FileNameRole:
        return item.file.fileName;
    case SizeTextRole:
        // The size text is made for each read, e.g. 1536 bytes gives "1.5 KB".
        return attachments::formatSize(item.sizeBytes);
    case MediaTypeRole:
        return item.file.mediaType;
    case IsImageRole:
        return item.file.mediaType.startsWith(QLatin1String("image/"));
    case PreviewUrlRole:
        return item.previewUrl;
    case StatusRole:
        // Returned as an int so QML can compare it with the AttachmentStatus enum values.
        return int(item.status);
    case ErrorRole:
        return item.error;
    default:
        return {};
    }
}

QHash<int, QByteArray> AttachmentList::roleNames() const
{
    return {{IdRole, "attachmentId"},     {FileNameRole, "fileName"}, {SizeTextRole, "sizeText"},
            {MediaTypeRole, "mediaType"}, {IsImageRole, "isImage"},   {PreviewUrlRole, "previewUrl"},
            {StatusRole, "status"},       {ErrorRole, "errorText"}};
}

bool AttachmentList::canAddMoreAttachments() const
{
    // With 5 entries (MaxFiles) this is false, and the attach controls can react through
    // countChanged.
    return m_items.size() < attachments::MaxFiles;
}

std::optional<AttachmentDraft> AttachmentList::find(const QString &id) const
{
    const int row = indexOf(id);
    // Returns a copy, so a caller may keep it across later changes to the list, as the upload step
    // does across its awaits.
    return row < 0 ? std::nullopt : std::optional<AttachmentDraft>(m_items.at(row));
}

int AttachmentList::indexOf(const QString &id) const
{
    // A linear search. Ids are unique because new drafts get fresh UUIDs and insertAttachments
    // skips ids already present.
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).id == id)
            return int(i);
    }
    return -1;
}

int AttachmentList::addFiles(const QList<PickedFile> &files)
{
    // Free slots are counted once for the whole batch. With 3 entries and 4 acceptable files, free
    // is 2: the first two are added and the last two are rejected, so 2 is returned.
    int free = std::max(0, attachments::MaxFiles - int(m_items.size()));
    QList<AttachmentDraft> accepted;
    int rejected = 0;
    for (const PickedFile &file : files) {
        // Unacceptable files and files beyond the free slots are counted together, so the user
        // gets one toast for the batch.
        if (!attachments::acceptable(file.fileName, file.sizeBytes) || free == 0) {
            ++rejected;
            continue;
        }
        --free;
        AttachmentDraft draft;
        draft.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        draft.file = StorageFile{file.fileName, file.mediaType, file.path, file.bytes};
        draft.sizeBytes = file.sizeBytes;
        // Only images with a local path get a preview; files given only as bytes have none.
        if (file.mediaType.startsWith(QLatin1String("image/")) && !file.path.isEmpty())
            draft.previewUrl = QUrl::fromLocalFile(file.path);
        accepted.append(std::move(draft));
    }
    if (!accepted.isEmpty()) {
        // All accepted files go in as one block of rows, in the order they were given.
        beginInsertRows({}, int(m_items.size()), int(m_items.size() + accepted.size()) - 1);
        m_items.append(accepted);
        endInsertRows();
        emit countChanged();
    }
    if (rejected > 0 && m_toastError)
        m_toastError(attachments::rejectionText(rejected));
    return rejected;
}

PickedFile AttachmentList::fileAt(const QUrl &url)
{
    PickedFile file;
    // An empty PickedFile has a blank name and size 0, so acceptable() rejects it in addFiles;
    // directories end the same way.
    if (!url.isLocalFile())
        return file; // no name, no size: rejected
    const QFileInfo info(url.toLocalFile());
    if (!info.isFile())
        return file;
    file.fileName = info.fileName();
    file.sizeBytes = info.size();
    file.path = info.absoluteFilePath();
    // The type the system knows from the name; unknown names are guessed at upload.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    // The default type, application/octet-stream, counts as unknown and leaves mediaType empty, so
    // attachments::mediaType guesses from the extension at upload.
    if (type.isValid() && !type.isDefault())
        file.mediaType = type.name();
    return file;
}

int AttachmentList::addUrls(const QList<QUrl> &urls)
{
    QList<PickedFile> files;
    files.reserve(urls.size());
    for (const QUrl &url : urls)
        files.append(fileAt(url));
    // Every URL, readable or not, passes to addFiles, so all rejections share one count and one
    // toast.
    return addFiles(files);
}

void AttachmentList::removeAttachment(const QString &id)
{
    const int row = indexOf(id);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    m_items.removeAt(row);
    endRemoveRows();
    emit countChanged();
}

void AttachmentList::clearAttachments()
{
    // An empty list emits no signals.
    if (m_items.isEmpty())
        return;
    beginRemoveRows({}, 0, int(m_items.size()) - 1);
    m_items.clear();
    endRemoveRows();
    emit countChanged();
}

void AttachmentList::patchAttachment(const QString &id, const std::function<void(AttachmentDraft &)> &patch)
{
    const int row = indexOf(id);
    if (row < 0)
        return;
    // The patch works on a copy. replaceAttachment then stores it and tells the views, so the
    // model never changes without dataChanged.
    AttachmentDraft entry = m_items.at(row);
    patch(entry);
    replaceAttachment(id, entry);
}

void AttachmentList::replaceAttachment(const QString &id, const AttachmentDraft &entry)
{
    const int row = indexOf(id);
    if (row < 0)
        return;
    m_items[row] = entry;
    const QModelIndex at = index(row);
    // No roles are given, so views refresh every role of the row.
    emit dataChanged(at, at);
}

void AttachmentList::insertAttachments(int row, const QList<AttachmentDraft> &entries)
{
    QList<AttachmentDraft> missing;
    for (const AttachmentDraft &entry : entries) {
        if (indexOf(entry.id) < 0)
            missing.append(entry);
    }
    if (missing.isEmpty())
        return;
    // Out-of-range rows are clamped: with 2 entries, row 10 becomes 2 (append) and row -1 becomes
    // 0.
    row = std::clamp(row, 0, int(m_items.size()));
    beginInsertRows({}, row, row + int(missing.size()) - 1);
    for (qsizetype i = 0; i < missing.size(); ++i)
        m_items.insert(row + i, missing.at(i));
    endInsertRows();
    emit countChanged();
}

void AttachmentList::pick()
{
    // The hook answers synchronously, so its URLs are added before pick returns.
    if (m_pickHook) {
        addUrls(m_pickHook());
        return;
    }
    // QFileDialog is a widget, so it needs a QApplication; under a plain QGuiApplication or
    // QCoreApplication nothing happens.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    auto *dialog = new QFileDialog;
    // The dialog deletes itself when it closes, so a new one is made for each pick.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QPointer<AttachmentList> self(this);
    connect(dialog, &QFileDialog::urlsSelected, this, [self](const QList<QUrl> &urls) {
        if (self)
            self->addUrls(urls);
    });
    // open() does not block; the URLs arrive later through urlsSelected.
    dialog->open();
}
