#include "Icons.h"

#include <QImage>
#include <QPixmap>

TIconsModule* IconsModule = nullptr;

// The resources live in a static library: register them before first use.
static void InitResources()
{
    Q_INIT_RESOURCE(cubrix);
}

namespace {

// The strips of the list, one per size of the same drawings, each with the
// images left to right by index.
struct TIconStrip {
    const char* Path;
    int PixelRatio; // the images are IconSize times this wide
};
constexpr TIconStrip IconStrips[] = {
    {":/icons/ilIcons.png", 1},
    {":/icons/ilIcons@2x.png", 2},
};

} // namespace

TIconsModule::TIconsModule(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("IconsModule"));
    InitResources();
    // Each icon holds every size; Qt draws the one that fits the screen.
    FIcons.resize(IconCount);
    for (const TIconStrip& s : IconStrips) {
        const QImage strip(QString::fromLatin1(s.Path));
        const int size = IconSize * s.PixelRatio;
        for (int i = 0; i < IconCount; ++i)
            FIcons[i].addPixmap(QPixmap::fromImage(strip.copy(i * size, 0, size, size)));
    }
}

QIcon TIconsModule::Icon(int index) const
{
    return index >= 0 && index < FIcons.size() ? FIcons[index] : QIcon();
}

QIcon TIconsModule::ProgramIcon()
{
    InitResources();
    return QIcon(QStringLiteral(":/icons/cubrix.png"));
}
