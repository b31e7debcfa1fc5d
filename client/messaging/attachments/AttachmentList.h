#pragma once

#include "attachments/StorageTransfer.h"

#include <QAbstractListModel>
#include <QList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// Upload progress of a picked file.
namespace AttachmentStatus {
Q_NAMESPACE
QML_ELEMENT
enum Value
{
    Pending,
    Uploading,
    Uploaded,
    Error
};
Q_ENUM_NS(Value)
} // namespace AttachmentStatus

// One file picked for the next message. Uploaded files keep their object key, so that a
// retry after a failed send does not upload them again.
struct AttachmentDraft
{
    QString id; // a random UUID made when the file is picked
    StorageFile file;
    qint64 sizeBytes = 0;
    QUrl previewUrl; // the local file for image media types
    std::optional<QString> objectKey;
    std::optional<QString> publicUrl;
    AttachmentStatus::Value status = AttachmentStatus::Pending;
    QString error; // the text shown when status is Error
};

// A file as the picker or a drop hands it over.
struct PickedFile
{
    QString fileName;
    qint64 sizeBytes = 0;
    QString mediaType; // as the system reports it; may be empty
    QString path;
    QByteArray bytes; // the content when there is no path (tests)
};

// The chat panel's picked files, shown above the composer and uploaded by the send.
class AttachmentList : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the messaging module")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool hasAttachments READ hasAttachments NOTIFY countChanged)
    Q_PROPERTY(bool canAddMoreAttachments READ canAddMoreAttachments NOTIFY countChanged)

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        FileNameRole,
        SizeTextRole,
        MediaTypeRole,
        IsImageRole,
        PreviewUrlRole,
        StatusRole,
        ErrorRole,
    };
    Q_ENUM(Role)

    // `toastError` shows the rejection text of addFiles.
    explicit AttachmentList(std::function<void(const QString &)> toastError = {}, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    bool hasAttachments() const { return !m_items.isEmpty(); }
    bool canAddMoreAttachments() const;
    const QList<AttachmentDraft> &items() const { return m_items; }
    std::optional<AttachmentDraft> find(const QString &id) const;

    // Appends the acceptable files within the free slots; the others are rejected with one
    // toast. Returns the number rejected.
    int addFiles(const QList<PickedFile> &files);
    // Local files from the picker or a drop (file URLs; others are rejected).
    Q_INVOKABLE int addUrls(const QList<QUrl> &urls);
    Q_INVOKABLE void removeAttachment(const QString &id);
    Q_INVOKABLE void clearAttachments();
    // Changes an entry's upload state (the other fields stay).
    void patchAttachment(const QString &id, const std::function<void(AttachmentDraft &)> &patch);
    void replaceAttachment(const QString &id, const AttachmentDraft &entry);
    // Puts entries back at `row` as they are (with their upload state); ids already in the
    // list are skipped. No limit applies: they were accepted when first picked.
    void insertAttachments(int row, const QList<AttachmentDraft> &entries);

    // The attach button: the system picker for any file type, several at once; a new
    // picker each time, so the same file can be picked again. A test hook may answer
    // the pick instead.
    Q_INVOKABLE void pick();
    void setPickHook(std::function<QList<QUrl>()> hook) { m_pickHook = std::move(hook); }

    static PickedFile fileAt(const QUrl &url);

signals:
    void countChanged();

private:
    int indexOf(const QString &id) const;

    std::function<void(const QString &)> m_toastError;
    std::function<QList<QUrl>()> m_pickHook;
    QList<AttachmentDraft> m_items;
};
