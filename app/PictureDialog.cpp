#include "PictureDialog.h"

#include "pictures/PictureRegistry.h"
#include "ui/Windows.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>

namespace {

// The preview pane: the selected file through the registry, scaled to fit;
// nothing for a file that does not load.
class TPicturePreview : public QLabel {
public:
    explicit TPicturePreview(QWidget* parent) : QLabel(parent)
    {
        setObjectName(QStringLiteral("PicturePreview"));
        setFixedSize(180, 180);
        setAlignment(Qt::AlignCenter);
        setFrameShape(QFrame::StyledPanel);
    }

    void Show(const QString& path)
    {
        setPixmap(QPixmap());
        setText(QString());
        const QFileInfo info(path);
        if (!info.isFile())
            return;
        try {
            const auto graphic = PictureRegistry::LoadFromFile(path);
            const QSize own(graphic->Width(), graphic->Height());
            const QSize fit = own.scaled(width() - 8, height() - 24, Qt::KeepAspectRatio);
            QImage image(fit.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.setRenderHint(QPainter::Antialiasing);
                graphic->Draw(painter, image.rect());
            }
            setPixmap(QPixmap::fromImage(image));
            setToolTip(QStringLiteral("%1 x %2").arg(own.width()).arg(own.height()));
        } catch (...) {
            // a selection that does not load shows no picture and no error
        }
    }
};

} // namespace

TOpenPictureDialog::TOpenPictureDialog() : FFilter(PictureRegistry::FilterEntries()) {}

QStringList TOpenPictureDialog::NameFilters() const
{
    // Qt takes the patterns from the last parentheses, separated by blanks;
    // with the details hidden it shows the text before them, our description.
    QStringList filters;
    for (const TFilterEntry& entry : FFilter) {
        QString patterns = entry.Pattern;
        patterns.replace(u';', u' ');
        filters.append(entry.Description + QStringLiteral(" (") + patterns + u')');
    }
    return filters;
}

bool TOpenPictureDialog::Execute(QWidget* parent)
{
    QFileDialog dialog(parent);
    SetUpFileOpenDialog(dialog, "OpenPictureDialog");
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // PHOTO.JPG is a picture as much as photo.jpg is, whatever the system.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);

    const QStringList filters = NameFilters();
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[FilterIndex - 1]);

    if (!FileName.isEmpty()) {
        const QFileInfo last(FileName);
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    } else if (!InitialDir.isEmpty() && QFileInfo(InitialDir).isDir()) {
        dialog.setDirectory(InitialDir);
    } else {
        dialog.setDirectory(QDir::homePath());
    }

    auto* preview = new TPicturePreview(&dialog);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, [preview](const QString& path) {
        preview->Show(path);
    });

    // Room for the file list's columns beside the preview; then the size the
    // user left it at.
    dialog.resize(FSize.isValid() ? FSize : dialog.sizeHint().expandedTo(QSize(780, 470)));

    const int result = dialog.exec();
    FSize = dialog.size();
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // With the details hidden the dialog answers the entry's description.
    const QString chosen = dialog.selectedNameFilter();
    for (qsizetype i = 0; i < FFilter.size(); ++i)
        if (FFilter[i].Description == chosen || filters[i] == chosen)
            FilterIndex = static_cast<int>(i) + 1;
    FileName = QDir::toNativeSeparators(dialog.selectedFiles().front());
    return true;
}
