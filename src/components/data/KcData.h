#ifndef KCDATA_H
#define KCDATA_H

#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVector>

// Root of every data object (cubes, images, spectra): where its file lives and its
// metadata map (slash-separated keys to values). Not a Qt object; once handed on, a
// data object is only read, through shared pointers to const.
class KcData
{
public:
    KcData();
    KcData(const KcData& other);
    KcData& operator=(const KcData& other);
    virtual ~KcData();

    // A new copy of the object, of its own class; the caller owns it.
    virtual KcData* clone() const = 0;
    // Pixel type code (t_DataType): 0 to 3, 4 when not set.
    virtual int getDataType() const = 0;
    // The metadata map becomes a copy of the other object's map.
    virtual void copyInfo(const KcData& other);

    QString getPath() const { return path; }
    QString getName() const { return name; }
    QString getExtension() const { return extension; }
    void setName(const QString& text) { name = text; }
    void setExtension(const QString& text) { extension = text; }

    // Splits a file path into the absolute folder (with a trailing "/"), the complete
    // base name and the suffix after the last dot. The base name becomes the data's name and
    // the name of its file; data given back the path of the file it already has (a save to
    // its own file) keeps the name it is shown under.
    void setFilePath(const QString& filePath);
    // name + "." + extension, or name alone when the extension is empty.
    QString getFileName() const;
    // path followed by getFileName().
    QString getFullPath() const;
    // The file the data was read from or last written to, as setFilePath gave it: a new name
    // (setName, e.g. one made unique for display) does not change it. Data that never had a
    // file path gives getFullPath().
    QString getFilePath() const;

    QMap<QString, QVariant> getInfoMap() const { return info; }
    void setInfoMap(const QMap<QString, QVariant>& map) { info = map; }
    // Sets every key of the given map (existing keys are overwritten, the others kept).
    void mergeInfo(QMap<QString, QVariant> map);
    void removeInfo(const QString& key);

    // Appends a processing-history entry "Processings/NNN/Name" (+ one key per
    // parameter) under the smallest free index NNN.
    void addProcessing(const QString& processingName, const QMap<QString, QVariant>& parameters);
    void addProcessingName(const QString& processingName);

    // Typed reads: 0, -2 key absent, -6 not convertible; quiet suppresses the log lines.
    KError getInfoString(const QString& key, QString& out, bool quiet = false) const;
    KError getInfoInt(const QString& key, int& out, bool quiet = false) const;
    KError getInfoDouble(const QString& key, double& out, bool quiet = false) const;
    KError getInfoValue(const QString& key, QVariant& out, bool quiet = false) const;
    KError getInfoIntVector(const QString& key, QVector<int>& out, bool quiet = false) const;
    KError getInfoDoubleVector(const QString& key, QVector<double>& out, bool quiet = false) const;
    KError getInfoDoubleMatrix(const QString& key, QVector<QVector<double>>& out, bool quiet = false) const;

    void setInfoString(const QString& key, const QString& value);
    void setInfoInt(const QString& key, int value);
    void setInfoDouble(const QString& key, double value);
    void setInfoValue(const QString& key, const QVariant& value);
    void setInfoIntVector(const QString& key, const QVector<int>& value);
    void setInfoDoubleVector(const QString& key, const QVector<double>& value);
    void setInfoDoubleMatrix(const QString& key, const QVector<QVector<double>>& value);

protected:
    QString path;
    QString name;
    QString extension;
    QString fileBaseName; // the file's complete base name, set with the path; empty before
    QMap<QString, QVariant> info;
};

Q_DECLARE_METATYPE(KcDataCPtr)
Q_DECLARE_METATYPE(KcDataPtr)

#endif // KCDATA_H
