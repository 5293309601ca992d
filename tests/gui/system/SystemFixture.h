#ifndef SYSTEMFIXTURE_H
#define SYSTEMFIXTURE_H

#include "devices/camera/KcCamFactory.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/system/KuiSystem.h"
#include "gui/system/KuiSystemMgr.h"
#include "operation/KcComponentId.h"
#include "description/KcDataConverter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

// The element of a component of a shipped description file (Devices), as text; given a type,
// it is retyped and renamed "Combo".
inline QString systemFixtureShippedElement(const QString& file, const QString& id, const QString& asType = QString())
{
    QFile source(QString(CORVANE_DEVICES_DIR) + "/" + file);
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    QDomDocument document;
    EXPECT_TRUE(document.setContent(&source));
    const QDomNodeList components = document.elementsByTagName("Component");
    for (int i = 0; i < components.size(); ++i) {
        if (components.at(i).toElement().attribute("Id") == id) {
            if (!asType.isEmpty()) {
                components.at(i).toElement().setAttribute("Type", asType);
                components.at(i).toElement().setAttribute("Id", "Combo");
            }
            QString text;
            QTextStream stream(&text);
            components.at(i).save(stream, 0);
            return text;
        }
    }
    ADD_FAILURE() << "no component " << id.toStdString();
    return QString();
}

// Description files written into a private folder, the simulated camera's plug-in folder,
// and a registry left empty afterwards. The busy dialog of a connection is answered by
// nobody: it is shown (offscreen) and goes when the building ends.
class SystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        savedConfFile = qApp->property("conffile");
        qApp->setProperty("conffile", QVariant());
    }

    void TearDown() override
    {
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        qApp->setProperty("conffile", savedConfFile);
    }

    // Writes a description file holding the elements inside "Description"; its path.
    QString writeDescription(const QString& name, const QString& elements)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("<Description>" + elements + "</Description>").toUtf8());
        return path;
    }

    // A top-level component's id, as the registry offers it.
    static KcComponentId systemId(const QString& path, const QString& name, t_ComponentType type)
    {
        return KcComponentId(path, name, name, type, QString());
    }

    // The element of a camera component.
    static QString camera(const QString& name, const QString& serial, const QString& vendor = "VirtualCam",
                          const QString& extra = QString())
    {
        return QString("<Component Type=\"Camera\" Id=\"%1\" Kind=\"VirtualCam\"><Sn>%2</Sn><Mfg>%3</Mfg>"
                       "<Flip>0</Flip><Rotation>0</Rotation><GradientOrientation>0</GradientOrientation>%4"
                       "</Component>")
            .arg(name, serial, vendor, extra);
    }

    // A reader over the elements inside "Description", on its top element.
    static KcDataConverter parsedElements(const QString& elements)
    {
        KcDataConverter converter;
        EXPECT_EQ(converter.parse(("<Description>" + elements + "</Description>").toUtf8()), 0);
        converter.resetCurrentNode();
        return converter;
    }

    // The component names of the system's proxies, in list order.
    static QStringList builtProxyNames(const KuiSystem& system)
    {
        QStringList names;
        for (const QSharedPointer<KcProxy>& proxy : system.proxies())
            names << proxy->componentId().componentName();
        return names;
    }

    QTemporaryDir folder;

private:
    QVariant savedConfFile;
};

#endif // SYSTEMFIXTURE_H
