// The windows' icons on a high-density screen: every icon of the shared list,
// and the single icons of the search button and the configuration dialog,
// offer their 32-pixel drawing at a pixel ratio of 2, not their 16-pixel one
// blown up; at a ratio of 1 they stay the 16-pixel drawing.
#include "ui/Icons.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QtTest>

namespace {

constexpr int Size = TIconsModule::IconSize;

// Premultiplied, as a pixmap keeps it: transparent pixels compare equal
// whatever colour the file gave them.
QImage Argb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The icon as Qt draws it for a place of Size x Size at a pixel ratio.
QPixmap Drawn(const QIcon& icon, qreal ratio)
{
    return icon.pixmap(QSize(Size, Size), ratio);
}

// A tile of one of the committed strips.
QImage StripTile(const char* strip, int index, int size)
{
    return Argb(QImage(QString::fromLatin1(strip)).copy(index * size, 0, size, size));
}

} // namespace

class TestIcons : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void listIconBothSizes_data();
    void listIconBothSizes();
    void singleIconBothSizes_data();
    void singleIconBothSizes();

private:
    void VerifyBothSizes(const QIcon& icon, const QImage& small, const QImage& large);
};

void TestIcons::initTestCase()
{
    IconsModule = new TIconsModule(qApp);
    QCOMPARE(IconsModule->Count(), TIconsModule::IconCount);
}

void TestIcons::cleanupTestCase()
{
    delete IconsModule;
    IconsModule = nullptr;
}

void TestIcons::VerifyBothSizes(const QIcon& icon, const QImage& small, const QImage& large)
{
    QCOMPARE(small.size(), QSize(Size, Size));
    QCOMPARE(large.size(), QSize(2 * Size, 2 * Size));
    // The 32-pixel drawing is a drawing of its own, not the small one scaled.
    QVERIFY(large != Argb(small.scaled(large.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)));

    const QPixmap one = Drawn(icon, 1.0);
    QCOMPARE(one.size(), small.size());
    QCOMPARE(Argb(one.toImage()), small);

    const QPixmap two = Drawn(icon, 2.0);
    QCOMPARE(two.size(), large.size());
    QCOMPARE(two.devicePixelRatio(), 2.0);
    QCOMPARE(Argb(two.toImage()), large);
}

// Every index of the list, so every TIcon the windows show among them.
void TestIcons::listIconBothSizes_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < TIconsModule::IconCount; ++i)
        QTest::addRow("icon %d", i) << i;
}

void TestIcons::listIconBothSizes()
{
    QFETCH(int, index);
    VerifyBothSizes(IconsModule->Icon(index), StripTile(":/icons/ilIcons.png", index, Size),
                    StripTile(":/icons/ilIcons@2x.png", index, 2 * Size));
}

void TestIcons::singleIconBothSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("search button") << "search";
    QTest::newRow("editor's browse button") << "browse";
    QTest::newRow("picture folder button") << "folder";
    QTest::newRow("configuration dialog") << "configuration";
}

// As the windows make them: from the 16-pixel file's name, the @2x file
// beside it found by Qt on a screen of pixel ratio 2.
void TestIcons::singleIconBothSizes()
{
    QFETCH(QString, name);
    const QString path = QStringLiteral(":/icons/%1.png").arg(name);
    VerifyBothSizes(QIcon(path), Argb(QImage(path)), Argb(QImage(QStringLiteral(":/icons/%1@2x.png").arg(name))));
}

// A screen of pixel ratio 2 (QT_SCALE_FACTOR=2), on the offscreen platform.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TestIcons test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_icons.moc"
