#ifndef KHDFUTILS_H
#define KHDFUTILS_H

// Shared HDF5 access of the data files: the file-name rule, opening a file for reading,
// case-insensitive lookups of child groups and datasets, the stored pixel type of a dataset,
// and the metadata attribute tree "Info" that holds a metadata map beside the data.
//
// Every line these functions log, whatever its level, carries its source location.
//
// A caught library failure also clears the library's error stack, which would otherwise keep
// its entries (allocated texts) in the failing thread.
//
// Every function that touches the library must be called with hdfMutex held
// (processor/KDataFileLocks.h); none of them takes it. The tree writers, readers and lookups
// let library exceptions (H5::Exception) pass to the caller, which fails its whole transfer.

#include <H5Cpp.h>

// The data files' writers build their files in memory through it.
#include "KHdfMemoryImage.h"
#include "util/KError.h"

#include <QString>
#include <QVariant>

class KRegularFile;
struct KHdfRawPlanes;

// Name of the metadata tree group below an owning group.
extern const char* const hdfInfoGroupName;
// Prefix of the keys of attributes placed directly on the owning group by other tools.
extern const char* const hdfUserDefinedPrefix;

// True when name holds only the characters from space to tilde. Otherwise false, with every
// offending character appended once to invalidChars, in order of first appearance.
bool isHdfCompatibleName(const QString& name, QString& invalidChars);

// Opens fileName for the library as every outside file is opened (util/KRegularFile.h): the
// library then opens held.heldName(), the very file checked. False after logging the failure:
// for a file that is not regular, cannotOpen (with %1 the file) followed by ": not a regular
// file."; for any other, cannotOpen followed by ": unknown exception.", as the library's
// failure to open it was always told.
bool holdHdfFile(const QString& fileName, const QString& cannotOpen, KRegularFile& held);

// Opens fileName read-only into file. 0 opened; -1 the name does not end with the HDF5
// extension; -2 the name holds characters outside space to tilde; -3 the library refused it
// (logged with its reason, as hdfCaughtFailure gives it). Switches the calling thread to
// hdfRecordFailures.
int openHdfFile(const QString& fileName, H5::H5File& file);

// In place of the library's printing of its error stack (which goes nowhere a user looks),
// keeps in the calling thread why its last failed call failed, for hdfCaughtFailure.
void hdfRecordFailures();
// Called in a catch block of a library call on a file: why the read failed, in words for the
// message "Cannot import <file>: <why>.". For a library exception whose failure was recorded,
// "the HDF5 library cannot read it (" then what the call could not do and the check inside the
// library that failed, such as "unable to open group: bad object header version number", ")";
// for one that was not, the exception's own text; "not enough memory" for an allocation
// refused; "unknown exception" for anything else.
QString hdfCaughtFailure();

// Finds among the direct children of parent a group (resp. dataset) whose name equals name
// without regard to case, and opens it by its stored name.
bool openGroupIfExists(const H5::Group& parent, const QString& name, H5::Group& group);
bool groupExists(const H5::Group& parent, const QString& name);
bool openDataSetIfExists(const H5::Group& parent, const QString& name, H5::DataSet& dataSet);
// Opens the first child dataset, in member order, whose dataspace has the given rank.
bool openFirstDataSetOfRank(const H5::Group& parent, int rank, H5::DataSet& dataSet);

// Pixel type code (0 unsigned 16-bit, 1 signed 32-bit, 2 32-bit float, 3 64-bit float) of a
// stored datatype, or 4 for any other type.
int hdfPixelTypeOf(const H5::DataType& type);
// Pixel type code of the named dataset in the named group of the file, or 4.
int hdfPixelType(const QString& fileName, const QString& groupName, const QString& dataSetName);

// A native memory type of the given pixel type's size that keeps the stored class and sign of
// fileType: the library then only converts the byte order, and the stored bit patterns reach
// the buffer unchanged. fileType must have the class and size of the pixel type.
H5::DataType hdfNativeMemoryType(const H5::DataType& fileType);

// True when a stored pixel dataset's type has the class (integer or float) and the size of the
// reference type; otherwise logs the class or the size message and gives false. Sign and
// byte order are not compared.
bool hdfMatchesPixelType(const H5::DataType& stored, const H5::DataType& reference);

// Where bytes bytes of dataSet (opened from file) lie in the file when they are stored exactly
// as memType holds them in memory: one allocated contiguous run without filter or external
// storage, of the very same type (no conversion), inside the file of the default single-file
// driver. True with raw's offset and the identity of the file the library reads; false when
// the data must be read through the library.
bool hdfRawDataPlace(const H5::H5File& file, const H5::DataSet& dataSet, const H5::DataType& memType, quint64 bytes,
                     KHdfRawPlanes& raw);

// What the library holds beside the pixels while it reads a dataset plane by plane (the last
// two dimensions of its `rank` ones, height x width, each of elementBytes bytes), as measured
// with the library of Debian 12: the open file's structures and metadata cache (1 MiB), and
// nothing more for contiguous storage (a foreign byte order is turned in the reader's own
// buffer); for chunks, the chunk cache and the library's
// free lists (2 MiB), a record of some kilobytes for each chunk a plane touches, a few hundred
// bytes for each chunk of the dataset in the metadata cache (at most its 32 MiB), and for
// filtered chunks one chunk decompressed beside its compressed bytes. 0 when the dataset's
// storage cannot be told.
qint64 hdfPlaneReadWorkingBytes(const H5::DataSet& dataSet, int rank, qint64 elementBytes);

// Bound on the plane a file may make us allocate: both sides at least 1 and at most 2^20,
// at most 2^28 pixels.
bool hdfPlaneSizeAcceptable(hsize_t height, hsize_t width);

// Writers of the metadata attribute tree.
void writeInfoTree(const H5::Group& group, const QMap<QString, QVariant>& info);
void writeListAttribute(const H5::Group& group, const QString& name, const QVariantList& list);
void writeMatrixDataSet(const H5::Group& group, const QString& name, const QVariantList& rows);
// A text as a one-element fixed-length string attribute holding its UTF-8 bytes (" " when empty).
void writeStringAttribute(const H5::H5Object& object, const QString& name, const QString& text);

// Readers of the metadata attribute tree. They return 0, or -1 when an item of a crafted or
// corrupt file was refused (logged); the readable rest is still read. An object's attributes
// are read in one pass, and an object with more than 16,384 of them is refused whole; matrix
// datasets hold floats of 4 or 8 bytes.
int readInfoTree(const H5::Group& object, QMap<QString, QVariant>& info);
int readInfoGroup(const H5::Group& group, const QString& prefix, QMap<QString, QVariant>& info);
// The same as readInfoGroup without the datasets: attributes of the group and, recursively,
// of its child groups.
int readAttributeTree(const H5::Group& group, const QString& prefix, QMap<QString, QVariant>& info);
int readAttributes(const H5::H5Object& object, const QString& prefix, QMap<QString, QVariant>& info);
int readMatrixDataSet(const H5::DataSet& dataSet, const QString& key, QMap<QString, QVariant>& info);

#endif // KHDFUTILS_H
