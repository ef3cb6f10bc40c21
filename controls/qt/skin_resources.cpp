#include "controls/qt/skin_resources.h"

#include <QResource>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace; it names the function generated from res/resources.qrc.
static void InitResourcesOnce()
{
    Q_INIT_RESOURCE(resources);
}

void InitSkinResources()
{
    static std::once_flag s_once;
    std::call_once(s_once, InitResourcesOnce);
}

QString SkinResourcePath(unsigned nID)
{
    return QStringLiteral(":/skin/%1.png").arg(nID);
}

QImage LoadBitmapResource(unsigned nID)
{
    InitSkinResources();
    const QString strPath = SkinResourcePath(nID);
    if (nID == 0 || !QResource(strPath).isValid())
    {
        return QImage();
    }
    QImage image(strPath);
    if (image.isNull())
    {
        return QImage();
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

QIcon LoadIconResource(unsigned nID)
{
    InitSkinResources();
    const QString strPath = SkinResourcePath(nID);
    if (nID == 0 || !QResource(strPath).isValid())
    {
        return QIcon();
    }
    return QIcon(strPath);
}
