#include "Icons.h"

#include <QImage>
#include <QPixmap>

TIconsModule* IconsModule = nullptr;

// The resources live in a static library: register them before first use.
static void InitResources()
{
    Q_INIT_RESOURCE(cubrix);
}

TIconsModule::TIconsModule(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("IconsModule"));
    InitResources();
    // One strip, the images left to right by index.
    const QImage strip(QStringLiteral(":/icons/ilIcons.png"));
    ilIcons.reserve(IconCount);
    for (int i = 0; i < IconCount; ++i)
        ilIcons.append(QIcon(QPixmap::fromImage(strip.copy(i * IconSize, 0, IconSize, IconSize))));
}

QIcon TIconsModule::Icon(int index) const
{
    return index >= 0 && index < ilIcons.size() ? ilIcons[index] : QIcon();
}

QIcon TIconsModule::ProgramIcon()
{
    InitResources();
    return QIcon(QStringLiteral(":/icons/cubrix.png"));
}
