#include "Unit3.h"

#include "settings/Common.h"
#include "settings/Platform.h"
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

TfrmConfiguration* frmConfiguration = nullptr;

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
// OpenDialog1 and FolderBrowser1

QStringList TProgramOpenDialog::NameFilters()
{
    // The dialog shows the text before the last parentheses; the patterns in
    // them select the files. "*.*" would miss names without a dot, hence "*".
    return {QStringLiteral("Archivos ejecutables (*)"), QStringLiteral("Todos los Ficheros (*.*) (*)")};
}

bool TProgramOpenDialog::Execute(QWidget* parent)
{
    QFileDialog dialog(parent);
    SetUpFileOpenDialog(dialog, "OpenDialog1");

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
    dialog.setObjectName(QStringLiteral("FolderBrowser1"));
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

// The designer names of the measurement pages, one per case in the order of
// the cases...
constexpr const char* MeasurementPages[] = {"TabSheet3", "TabSheet4", "TabSheet5", "TabSheet7"};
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
    {"GroupBox6", 14, "Label3", "AlturaCDFrontal", "Label4", "AnchuraCDFrontal"},        // TSlot::FrontCD
    {"GroupBox3", 150, "Label12", "AlturaCDTrasera", "Label13", "AnchuraCDTrasera"},     // TSlot::BackCD
    {"GroupBox7", 14, "Label5", "AlturaDVDCompleta", "Label6", "AnchuraDVDCompleta"},    // TSlot::FrontDVD
    {"GroupBox4", 14, "Label7", "AlturaVHSCompleta", "Label8", "AnchuraVHSCompleta"},    // TSlot::FrontVHS
    {"GroupBox1", 14, "Label9", "AlturaCDSlimFrontal", "Label10", "AnchuraCDSlimFrontal"}, // TSlot::CDSlim
};
static_assert(std::size(FaceControls) == SlotCount);

} // namespace

TfrmConfiguration::TfrmConfiguration(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmConfiguration"));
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
    Button3 = addButton("Button3", QStringLiteral("Aceptar"), QRect(184, 277, 75, 25), this);
    Button4 = addButton("Button4", QStringLiteral("Cancelar"), QRect(264, 277, 75, 25), this);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(8, 8, 345, 257);
    AddMeasurementPages();
    AddPathFields();

    // Otros: the printed-jobs counter.
    TabSheet6 = AddPage(PageControl1, "TabSheet6", QStringLiteral("Otros"));
    Label11 = AddLabel(TabSheet6, "Label11", QStringLiteral("Contador de caratulas impresas"), QPoint(8, 16));
    Button1 = addButton("Button1", QStringLiteral("Resetear"), QRect(167, 8, 75, 25), TabSheet6);

    PageControl1->setCurrentIndex(0);
    PageControl2->setCurrentIndex(0);
    // Tabs as compact as the classic dialog's, so the four measurement pages
    // fit the page control without scrolling.
    auto* compactTabs = new TCompactTabStyle;
    compactTabs->setParent(this);
    for (QTabWidget* pages : {PageControl1, PageControl2})
        pages->tabBar()->setStyle(compactTabs);
    // The arrows that scroll tabs too wide for the page are not stops of
    // the tab order.
    for (QTabWidget* pages : {PageControl1, PageControl2})
        for (QToolButton* arrow : pages->tabBar()->findChildren<QToolButton*>())
            arrow->setFocusPolicy(Qt::NoFocus);

    FolderBrowser1.Title = QStringLiteral("Ruta de imagenes");

    ConnectGuarded(Button3, &QPushButton::clicked, this, &TfrmConfiguration::Button3Click);
    ConnectGuarded(Button4, &QPushButton::clicked, this, &TfrmConfiguration::Button4Click);
    ConnectGuarded(Button1, &QPushButton::clicked, this, &TfrmConfiguration::Button1Click);
    ConnectGuarded(SpeedButton1, &QToolButton::clicked, this, &TfrmConfiguration::SpeedButton1Click);
    ConnectGuarded(SpeedButton3, &QToolButton::clicked, this, &TfrmConfiguration::SpeedButton3Click);
}

void TfrmConfiguration::AddMeasurementPages()
{
    // Impresión: the measurements, one page per case, a group per face with
    // its height and width.
    TabSheet1 = AddPage(PageControl1, "TabSheet1", QStringLiteral("Impresión"));
    auto* fill = new QVBoxLayout(TabSheet1);
    fill->setContentsMargins(0, 0, 0, 0);
    PageControl2 = new QTabWidget(TabSheet1);
    PageControl2->setObjectName(QStringLiteral("PageControl2"));
    fill->addWidget(PageControl2);

    for (std::size_t c = 0; c < std::size(Cases); ++c) {
        QWidget* page =
            AddPage(PageControl2, MeasurementPages[c], QStringLiteral("Medidas ") + CaseText(Cases[c].Caption));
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

void TfrmConfiguration::AddPathFields()
{
    // Rutas: the graphic editor's program and the picture folder.
    TabSheet2 = AddPage(PageControl1, "TabSheet2", QStringLiteral("Rutas"));
    auto addPathRow = [this](const char* labelName, QLabel*& label, const QString& caption, int top,
                             const char* editName, const char* buttonName, QToolButton*& button,
                             const QString& glyph) {
        label = AddLabel(TabSheet2, labelName, caption, QPoint(8, top));
        auto* edit = new QLineEdit(TabSheet2);
        edit->setObjectName(QLatin1String(editName));
        edit->setGeometry(8, top + 16, 289, 21);
        edit->setMaxLength(std::numeric_limits<int>::max()); // no length limit
        edit->setValidator(new TOneLineValidator(edit));
        button = new QToolButton(TabSheet2);
        button->setObjectName(QLatin1String(buttonName));
        button->setGeometry(296, top + 16, 23, 22);
        button->setIcon(QIcon(glyph));
        button->setFocusPolicy(Qt::NoFocus);
        return edit;
    };
    eGraphicEditor = addPathRow("Label1", Label1, QStringLiteral("Editor grafico"), 8, "eGraphicEditor",
                                "SpeedButton1", SpeedButton1, QStringLiteral(":/icons/browse.png"));
    eImagesFolder = addPathRow("Label2", Label2, QStringLiteral("Ruta de imagenes"), 48, "eImagesFolder",
                               "SpeedButton3", SpeedButton3, QStringLiteral(":/icons/folder.png"));
}

QWidget* TfrmConfiguration::AddPage(QTabWidget* pages, const char* name, const QString& caption)
{
    auto* page = new QWidget(pages);
    page->setObjectName(QLatin1String(name));
    pages->addTab(page, caption);
    return page;
}

QLabel* TfrmConfiguration::AddLabel(QWidget* parent, const char* name, const QString& caption, QPoint at)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->adjustSize();
    label->move(at);
    return label;
}

// ---------------------------------------------------------------------------
// Showing

void TfrmConfiguration::setVisible(bool visible)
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

void TfrmConfiguration::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        Guarded([this] { FormShow(); });
    QDialog::showEvent(event);
}

void TfrmConfiguration::keyPressEvent(QKeyEvent* event)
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

void TfrmConfiguration::FormShow()
{
    eGraphicEditor->setText(ReadSetting(SectionConfiguration, QStringLiteral("Photoshop"), QString()));
    eImagesFolder->setText(ReadSetting(SectionConfiguration, QStringLiteral("Caratulas"), QString()));
    // A stored value the number rule refuses stops the loading there: that
    // field and the ones after it keep what they showed.
    for (const TMeasurementField& field : Measurements)
        field.Edit->SetValue(ReadMeasurement(field.Measurement));
}

void TfrmConfiguration::Button3Click()
{
    WriteSetting(SectionConfiguration, QStringLiteral("Photoshop"), eGraphicEditor->text());
    WriteSetting(SectionConfiguration, QStringLiteral("Caratulas"), eImagesFolder->text());
    for (const TMeasurementField& field : Measurements)
        WriteMeasurement(field.Measurement, field.Edit->Value());
    accept();
}

void TfrmConfiguration::Button4Click()
{
    reject();
}

void TfrmConfiguration::Button1Click()
{
    PrintedCount = 0;
    WriteSetting(QStringLiteral("Datos"), QStringLiteral("Total"), QStringLiteral("0"));
}

void TfrmConfiguration::SpeedButton1Click()
{
    if (OpenDialog1.Execute(this))
        eGraphicEditor->setText(OpenDialog1.FileName);
}

void TfrmConfiguration::SpeedButton3Click()
{
    if (FolderBrowser1.Execute(this))
        eImagesFolder->setText(FolderBrowser1.Folder);
}
