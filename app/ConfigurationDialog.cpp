#include "ConfigurationDialog.h"

#include "settings/Common.h"
#include "ui/Platform.h"
#include "ui/Application.h"
#include "ui/SpinEdit.h"
#include "ui/Windows.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QShowEvent>
#include <QTabBar>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QToolButton>
#include <QValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <limits>

TConfigurationDialog* ConfigurationDialog = nullptr;

namespace {

// The application's style with less room beside each tab's caption.
class TCompactTabStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_TabBarTabHSpace ? std::min(value, 10) : value;
    }
};

const QString SectionConfiguration = QStringLiteral("Configuracion");

// The file list of the program picker: with the first entry only folders and
// programs, with the other everything the dialog's own model lists.
class TProgramFilter : public QSortFilterProxyModel {
public:
    explicit TProgramFilter(QObject* parent) : QSortFilterProxyModel(parent) {}

    void SetProgramsOnly(bool programsOnly)
    {
        if (programsOnly == FProgramsOnly)
            return;
        FProgramsOnly = programsOnly;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        if (!FProgramsOnly)
            return true;
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files)
            return true;
        const QModelIndex index = files->index(row, 0, parent);
        if (files->isDir(index))
            return true;
        const QFileInfo info = files->fileInfo(index);
        if (info.suffix().compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0)
            return true;
        return Platform::ProgramsByPermission && info.isFile() && info.isExecutable();
    }

private:
    bool FProgramsOnly = false;
};

// The path fields hold one line: a line break (a path copied with its line
// end, or several lines pasted) would split the stored setting into lines of
// its own, so line breaks are dropped as they come in.
class TOneLineValidator : public QValidator {
public:
    explicit TOneLineValidator(QObject* parent) : QValidator(parent) {}

    State validate(QString& input, int& pos) const override
    {
        int removedBeforeCaret = 0;
        for (qsizetype i = input.size() - 1; i >= 0; --i) {
            if (input[i] == u'\n' || input[i] == u'\r') {
                input.remove(i, 1);
                if (i < pos)
                    ++removedBeforeCaret;
            }
        }
        pos -= removedBeforeCaret;
        return Acceptable;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// EditorDialog and FolderDialog

QStringList TProgramOpenDialog::NameFilters()
{
    // The dialog shows the text before the last parentheses; the patterns in
    // them select the files. "*.*" would miss names without a dot, hence "*".
    return {QStringLiteral("Archivos ejecutables (*)"), QStringLiteral("Todos los Ficheros (*.*) (*)")};
}

bool TProgramOpenDialog::Execute(QWidget* parent)
{
    QFileDialog dialog(parent);
    SetUpFileOpenDialog(dialog, "EditorDialog");

    auto* programs = new TProgramFilter(&dialog);
    dialog.setProxyModel(programs); // the dialog owns it
    const QStringList filters = NameFilters();
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.front());
    programs->SetProgramsOnly(true);
    QObject::connect(&dialog, &QFileDialog::filterSelected, programs, [programs, first = filters.front()](
                                                                          const QString& filter) {
        programs->SetProgramsOnly(filter == first);
    });

    if (!FileName.isEmpty())
        dialog.selectFile(FileName); // its folder, and its name in the name box

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = QDir::toNativeSeparators(dialog.selectedFiles().front());
    return true;
}

bool TFolderBrowser::Execute(QWidget* parent)
{
    QFileDialog dialog(parent, Title);
    dialog.setObjectName(QStringLiteral("FolderDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    if (!Folder.isEmpty())
        dialog.setDirectory(Folder);

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    Folder = QDir::toNativeSeparators(dialog.selectedFiles().front());
    return true;
}

// ---------------------------------------------------------------------------
// Construction

namespace {

// The object names of the measurement pages, one per case in the order of
// the cases...
constexpr const char* MeasurementPages[] = {"CDPage", "DVDPage", "VHSPage", "CDSlimPage"};
static_assert(std::size(MeasurementPages) == std::size(Cases));

// ...and of each face's controls, in the order of the slots: its group and
// where it sits on the page, the caption and field of its height, of its
// width.
struct TFaceControls {
    const char* Group;
    int Left;
    const char* HeightLabel;
    const char* HeightField;
    const char* WidthLabel;
    const char* WidthField;
};
constexpr TFaceControls FaceControls[] = {
    {"FrontCDGroup", 14, "FrontCDHeightLabel", "AlturaCDFrontal", "FrontCDWidthLabel", "AnchuraCDFrontal"},        // TSlot::FrontCD
    {"BackCDGroup", 150, "BackCDHeightLabel", "AlturaCDTrasera", "BackCDWidthLabel", "AnchuraCDTrasera"},     // TSlot::BackCD
    {"DVDGroup", 14, "DVDHeightLabel", "AlturaDVDCompleta", "DVDWidthLabel", "AnchuraDVDCompleta"},    // TSlot::FrontDVD
    {"VHSGroup", 14, "VHSHeightLabel", "AlturaVHSCompleta", "VHSWidthLabel", "AnchuraVHSCompleta"},    // TSlot::FrontVHS
    {"CDSlimGroup", 14, "CDSlimHeightLabel", "AlturaCDSlimFrontal", "CDSlimWidthLabel", "AnchuraCDSlimFrontal"}, // TSlot::CDSlim
};
static_assert(std::size(FaceControls) == SlotCount);

} // namespace

TConfigurationDialog::TConfigurationDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ConfigurationDialog"));
    setWindowTitle(QStringLiteral("Configuración"));
    // Fixed dialog frame: the close box only, no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(QIcon(QStringLiteral(":/icons/configuration.png")));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(361, 307);
    setSizeGripEnabled(false);

    // The buttons come first in the tab order, then the pages.
    auto addButton = [](const char* name, const QString& caption, const QRect& rect, QWidget* parent) {
        auto* button = new TDialogButton(caption, parent);
        button->setObjectName(QLatin1String(name));
        button->setGeometry(rect);
        return button;
    };
    AcceptButton = addButton("AcceptButton", QStringLiteral("Aceptar"), QRect(184, 277, 75, 25), this);
    CancelButton = addButton("CancelButton", QStringLiteral("Cancelar"), QRect(264, 277, 75, 25), this);

    Pages = new QTabWidget(this);
    Pages->setObjectName(QStringLiteral("Pages"));
    Pages->setGeometry(8, 8, 345, 257);
    AddMeasurementPages();
    AddPathFields();

    // Otros: the printed-jobs counter.
    OtherPage = AddPage(Pages, "OtherPage", QStringLiteral("Otros"));
    CounterLabel = AddLabel(OtherPage, "CounterLabel", QStringLiteral("Contador de caratulas impresas"), QPoint(8, 16));
    ResetCounterButton = addButton("ResetCounterButton", QStringLiteral("Resetear"), QRect(167, 8, 75, 25), OtherPage);

    Pages->setCurrentIndex(0);
    MeasurementTabs->setCurrentIndex(0);
    // Tabs as compact as the classic dialog's, so the four measurement pages
    // fit the page control without scrolling.
    auto* compactTabs = new TCompactTabStyle;
    compactTabs->setParent(this);
    for (QTabWidget* pages : {Pages, MeasurementTabs})
        pages->tabBar()->setStyle(compactTabs);
    // The arrows that scroll tabs too wide for the page are not stops of
    // the tab order.
    for (QTabWidget* pages : {Pages, MeasurementTabs})
        for (QToolButton* arrow : pages->tabBar()->findChildren<QToolButton*>())
            arrow->setFocusPolicy(Qt::NoFocus);

    FolderDialog.Title = QStringLiteral("Ruta de imagenes");

    ConnectGuarded(AcceptButton, &QPushButton::clicked, this, &TConfigurationDialog::AcceptCommand);
    ConnectGuarded(CancelButton, &QPushButton::clicked, this, &TConfigurationDialog::CancelCommand);
    ConnectGuarded(ResetCounterButton, &QPushButton::clicked, this, &TConfigurationDialog::ResetCounterCommand);
    ConnectGuarded(BrowseEditorButton, &QToolButton::clicked, this, &TConfigurationDialog::BrowseEditorCommand);
    ConnectGuarded(BrowseFolderButton, &QToolButton::clicked, this, &TConfigurationDialog::BrowseFolderCommand);
}

void TConfigurationDialog::AddMeasurementPages()
{
    // Impresión: the measurements, one page per case, a group per face with
    // its height and width.
    PrintingPage = AddPage(Pages, "PrintingPage", QStringLiteral("Impresión"));
    auto* fill = new QVBoxLayout(PrintingPage);
    fill->setContentsMargins(0, 0, 0, 0);
    MeasurementTabs = new QTabWidget(PrintingPage);
    MeasurementTabs->setObjectName(QStringLiteral("MeasurementTabs"));
    fill->addWidget(MeasurementTabs);

    for (std::size_t c = 0; c < std::size(Cases); ++c) {
        QWidget* page =
            AddPage(MeasurementTabs, MeasurementPages[c], QStringLiteral("Medidas ") + CaseText(Cases[c].Caption));
        for (const TFace& face : Cases[c].Faces) {
            const TFaceControls& names = FaceControls[static_cast<std::size_t>(face.Slot)];
            auto* group = new QGroupBox(CaseText(face.Caption), page);
            group->setObjectName(QLatin1String(names.Group));
            group->setGeometry(names.Left, 8, 123, 73);
            const auto addField = [&](const char* labelName, const QString& caption, int top, const char* name,
                                      const TMeasurement& measurement) {
                AddLabel(group, labelName, caption, QPoint(8, top + 4));
                auto* field = new TSpinEdit(group);
                field->setObjectName(QLatin1String(name));
                field->setGeometry(48, top, 57, 21);
                field->SetValue(measurement.Default); // until the settings are loaded
                Measurements.append({field, measurement});
            };
            addField(names.HeightLabel, QStringLiteral("Alto"), 16, names.HeightField, face.Height);
            addField(names.WidthLabel, QStringLiteral("Ancho"), 40, names.WidthField, face.Width);
        }
    }
}

void TConfigurationDialog::AddPathFields()
{
    // Rutas: the graphic editor's program and the picture folder.
    PathsPage = AddPage(Pages, "PathsPage", QStringLiteral("Rutas"));
    auto addPathRow = [this](const char* labelName, QLabel*& label, const QString& caption, int top,
                             const char* editName, const char* buttonName, QToolButton*& button,
                             const QString& glyph) {
        label = AddLabel(PathsPage, labelName, caption, QPoint(8, top));
        auto* edit = new QLineEdit(PathsPage);
        edit->setObjectName(QLatin1String(editName));
        edit->setGeometry(8, top + 16, 289, 21);
        edit->setMaxLength(std::numeric_limits<int>::max()); // no length limit
        edit->setValidator(new TOneLineValidator(edit));
        button = new QToolButton(PathsPage);
        button->setObjectName(QLatin1String(buttonName));
        button->setGeometry(296, top + 16, 23, 22);
        button->setIcon(QIcon(glyph));
        button->setFocusPolicy(Qt::NoFocus);
        return edit;
    };
    eGraphicEditor = addPathRow("EditorLabel", EditorLabel, QStringLiteral("Editor grafico"), 8, "eGraphicEditor",
                                "BrowseEditorButton", BrowseEditorButton, QStringLiteral(":/icons/browse.png"));
    eImagesFolder = addPathRow("FolderLabel", FolderLabel, QStringLiteral("Ruta de imagenes"), 48, "eImagesFolder",
                               "BrowseFolderButton", BrowseFolderButton, QStringLiteral(":/icons/folder.png"));
}

QWidget* TConfigurationDialog::AddPage(QTabWidget* pages, const char* name, const QString& caption)
{
    auto* page = new QWidget(pages);
    page->setObjectName(QLatin1String(name));
    pages->addTab(page, caption);
    return page;
}

QLabel* TConfigurationDialog::AddLabel(QWidget* parent, const char* name, const QString& caption, QPoint at)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->adjustSize();
    label->move(at);
    return label;
}

// ---------------------------------------------------------------------------
// Showing

void TConfigurationDialog::setVisible(bool visible)
{
    if (visible && !isVisible()) {
        if (!FShownBefore) {
            const QWidget* owner = parentWidget();
            CentreOnScreen(this, frameGeometry().size(), owner ? owner->screen() : nullptr);
            FShownBefore = true;
        } else {
            move(FLastPosition);
        }
    } else if (!visible && isVisible()) {
        FLastPosition = pos();
    }
    QDialog::setVisible(visible);
}

void TConfigurationDialog::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        Guarded([this] { FormShow(); });
    QDialog::showEvent(event);
}

void TConfigurationDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape does not close this dialog (QDialog would reject it).
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Handlers

void TConfigurationDialog::FormShow()
{
    eGraphicEditor->setText(ReadSetting(SectionConfiguration, QStringLiteral("Photoshop"), QString()));
    eImagesFolder->setText(ReadSetting(SectionConfiguration, QStringLiteral("Caratulas"), QString()));
    // A stored value the number rule refuses stops the loading there: that
    // field and the ones after it keep what they showed.
    for (const TMeasurementField& field : Measurements)
        field.Edit->SetValue(ReadMeasurement(field.Measurement));
}

void TConfigurationDialog::AcceptCommand()
{
    WriteSetting(SectionConfiguration, QStringLiteral("Photoshop"), eGraphicEditor->text());
    WriteSetting(SectionConfiguration, QStringLiteral("Caratulas"), eImagesFolder->text());
    for (const TMeasurementField& field : Measurements)
        WriteMeasurement(field.Measurement, field.Edit->Value());
    accept();
}

void TConfigurationDialog::CancelCommand()
{
    reject();
}

void TConfigurationDialog::ResetCounterCommand()
{
    PrintedCount = 0;
    WriteSetting(QStringLiteral("Datos"), QStringLiteral("Total"), QStringLiteral("0"));
}

void TConfigurationDialog::BrowseEditorCommand()
{
    if (EditorDialog.Execute(this))
        eGraphicEditor->setText(EditorDialog.FileName);
}

void TConfigurationDialog::BrowseFolderCommand()
{
    if (FolderDialog.Execute(this))
        eImagesFolder->setText(FolderDialog.Folder);
}
