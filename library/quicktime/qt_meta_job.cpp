/*
 * Reads a movie's metadata on the QuickTime thread. It opens the movie, copies its metadata
 * container and walks the items of the common key format one by one. For each item, getKey turns
 * the key into a name, mapping four-character codes through kvqt::_aacAtomToKey and keeping the
 * code's text when none matches, and getValue reads the raw bytes and data type into a MetaValue.
 * Text and integers reach the callback as strings and pictures as bytes with a MIME type, while
 * floats and other types are logged and skipped. The walk ends after the last item, on an
 * iteration error, or when a callback asks to abort.
 */
#include <cstring>
#include <new>
#include <vector>

#include "library/quicktime/qt_jobs.h"
#include "library/quicktime/qt_movie.h"
#include "library/quicktime/qt_text.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"

namespace {

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

// One item's value, as the walk delivers it.
struct MetaValue {
    enum class Kind { none, text, signedInt, unsignedInt, picture, float32, float64, other };
    Kind kind = Kind::none;
    uint32_t dataType = 0;
    juce::String text;
    int64_t number = 0;
    std::vector<uint8_t> bytes;
    const char* mime = "";
};

// Big-endian: the bytes 00 05 with size 2 give 5. Callers pass at most 4 bytes, so nothing is
// shifted out.
uint32_t readBE(const uint8_t* p, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value = (value << 8) | p[i];
    return value;
}

// A zero-terminated copy of an item property; false (logged) when it fails.
bool getProperty(qt::QTMetaDataRef metaData, qt::QTMetaDataItem item, qt::OSType propId,
                 std::vector<uint8_t>& value, qt::OSType& type) {
    static const char* const kName = "CQuickTimeJob_ReadMetaData::getKey";
    qt::QuickTime& quickTime = qt::quickTime();
    uint32_t size = 0;
    // The first call only learns the property type and byte size.
    if (const qt::OSErr err = quickTime.QTMetaDataGetItemPropertyInfo(
            metaData, item, qt::kQTPropertyClass_MetaDataItem, propId, &type, &size, nullptr)) {
        utl::syslog(utl::kLogErr, "%s: Can't get property info %d", kName, int(err));
        return false;
    }
    try {
        // One spare zero byte follows the property. The vector is cut back to size before
        // returning, so callers see only the property bytes.
        value.assign(size_t(size) + 1, 0);
    } catch (const std::bad_alloc&) {
        utl::syslog(utl::kLogErr, "%s: unable to allocate %d byte buffer", kName, int(size) + 1);
        return false;
    }
    if (const qt::OSErr err =
            quickTime.QTMetaDataGetItemProperty(metaData, item, qt::kQTPropertyClass_MetaDataItem,
                                                propId, size, value.data(), nullptr)) {
        utl::syslog(utl::kLogErr, "%s: Can't get property value %d", kName, int(err));
        return false;
    }
    value.resize(size);
    return true;
}

juce::String getKey(qt::QTMetaDataRef metaData, qt::QTMetaDataItem item, uint32_t& code) {
    static const char* const kName = "CQuickTimeJob_ReadMetaData::getKey";
    // code stays zero unless the key is a four-character code, so getValue's special cases only
    // ever match coded keys.
    code = 0;
    qt::OSType keyFormat = 0;
    // The key format is read only for the debug line below.
    if (const qt::OSErr err = qt::quickTime().QTMetaDataGetItemProperty(
            metaData, item, qt::kQTPropertyClass_MetaDataItem,
            qt::kQTMetaDataItemPropertyID_KeyFormat, sizeof keyFormat, &keyFormat, nullptr)) {
        utl::syslog(utl::kLogErr, "%s: Can't get key format %d", kName, int(err));
        return {};
    }
    utl::syslog(utl::kLogDebug, "%s: metadata key format: %d", kName, int(keyFormat));
    std::vector<uint8_t> key;
    qt::OSType type = 0;
    if (!getProperty(metaData, item, qt::kQTMetaDataItemPropertyID_Key, key, type)) return {};
    if (type == qt::kQTPropertyTypeCode) {
        // A code key needs at least 4 bytes to fill code.
        if (key.size() < sizeof code) {
            utl::syslog(utl::kLogErr, "%s: key code of %d bytes", kName, int(key.size()));
            return {};
        }
        std::memcpy(&code, key.data(), sizeof code);
        const juce::String atom = kvqt::codeToString(code);
        if (const char* mapped = kvqt::_aacAtomToKey(atom)) {
            utl::syslog(utl::kLogDebug, "%s: atom \"%s\", key \"%s\"", kName, atom.toRawUTF8(),
                        mapped);
            // A known code is delivered under its mapped name.
            return mapped;
        }
        utl::syslog(utl::kLogInfo, "%s: unable to find key for atom \"%s\"", kName,
                    atom.toRawUTF8());
        utl::syslog(utl::kLogDebug, "%s: Don't know what to do with key %c%c%c%c", kName,
                    char(code >> 24), char(code >> 16), char(code >> 8), char(code));
        // An unknown code is kept as its own four-character text, so the item still reaches the
        // callback.
        return atom;
    }
    // C-string keys are decoded from Mac Roman; the size excludes the spare zero byte.
    if (type == qt::kQTPropertyTypeCString) return kvqt::macRomanToString(key.data(), key.size());
    utl::syslog(utl::kLogErr, "%s: Don't know what to do with key value of type %s", kName,
                kvqt::codeToString(type).toRawUTF8());
    // Other key types give an empty key, but the item's value is still read and can be delivered
    // under that empty key.
    return {};
}

MetaValue getValue(qt::QTMetaDataRef metaData, qt::QTMetaDataItem item, uint32_t code) {
    static const char* const kName = "CQuickTimeJob_ReadMetaData::getValue";
    qt::QuickTime& quickTime = qt::quickTime();
    MetaValue out;
    uint32_t size = 0;
    // A null buffer with length 0 only asks for the value's size.
    if (const qt::OSErr err = quickTime.QTMetaDataGetItemValue(metaData, item, nullptr, 0, &size)) {
        utl::syslog(utl::kLogErr, "%s: Can't get metadata value size %d", kName, int(err));
        return out;
    }
    std::vector<uint8_t> value;
    try {
        // One spare zero byte past the value, as in getProperty.
        value.assign(size_t(size) + 1, 0);
    } catch (const std::bad_alloc&) {
        utl::syslog(utl::kLogErr, "%s: unable to allocate %d byte buffer", kName, int(size) + 1);
        return out;
    }
    uint32_t used = 0;
    if (const qt::OSErr err =
            quickTime.QTMetaDataGetItemValue(metaData, item, value.data(), size + 1, &used)) {
        utl::syslog(utl::kLogErr, "%s: Can't get metadata value %d", kName, int(err));
        return out;
    }
    // Keeps the smaller of the announced size and the bytes actually written, so the decoders
    // below never read past what QuickTime filled.
    if (used < size) size = used;
    if (const qt::OSErr err = quickTime.QTMetaDataGetItemProperty(
            metaData, item, qt::kQTPropertyClass_MetaDataItem,
            qt::kQTMetaDataItemPropertyID_DataType, sizeof out.dataType, &out.dataType, nullptr)) {
        utl::syslog(utl::kLogErr, "%s: Can't get metadata value type %d", kName, int(err));
        return out;
    }

    // gnre and trkn are decoded by key code before the data type is looked at: gnre from 2
    // big-endian bytes and trkn from 4. A gnre value of 00 11 reads as 17 and becomes text when
    // kvqt::genreName knows that number.
    if (code == qt::fourCharCode("gnre") || code == qt::fourCharCode("trkn")) {
        const size_t needed = code == qt::fourCharCode("gnre") ? 2 : 4;
        if (size < needed) {
            utl::syslog(utl::kLogErr, "%s: metadata value of %d bytes is too short", kName,
                        int(size));
            return out;
        }
        out.number = readBE(value.data(), needed);
        out.kind = MetaValue::Kind::unsignedInt;
        if (needed == 2) {
            if (const char* genre = kvqt::genreName(int(out.number))) {
                out.text = genre;
                out.kind = MetaValue::Kind::text;
            } else {
                // An unknown genre number is still delivered as an unsigned number.
                utl::syslog(utl::kLogErr, "%s: unknown genre number %d", kName, int(out.number));
            }
        }
        return out;
    }

    switch (out.dataType) {
        case qt::kQTMetaDataTypeBinary:
            utl::syslog(utl::kLogDebug, "%s: kQTMetaDataTypeBinary size = %d", kName, int(size));
            // Binary values are marked other, so runJob logs and skips them.
            out.kind = MetaValue::Kind::other;
            break;
        case qt::kQTMetaDataTypeUTF8: {
            const auto* text = reinterpret_cast<const char*>(value.data());
            // On a UTF-8 failure kind stays none, and runJob skips the item without another log
            // line.
            if (!utl::juceStringFromUtf8(text, size, &out.text)) {
                utl::syslog(utl::kLogErr, "%s: metadata text is not UTF-8", kName);
                break;
            }
            out.kind = MetaValue::Kind::text;
            break;
        }
        case qt::kQTMetaDataTypeMacEncodedText:
            out.text = kvqt::macRomanToString(value.data(), size);
            out.kind = MetaValue::Kind::text;
            break;
        case qt::kQTMetaDataTypeJPEGImage:
        case qt::kQTMetaDataTypePNGImage:
        case qt::kQTMetaDataTypeBMPImage:
            out.mime = out.dataType == qt::kQTMetaDataTypeJPEGImage  ? "image/jpeg"
                       : out.dataType == qt::kQTMetaDataTypePNGImage ? "image/png"
                                                                     : "image/bmp";
            // Drops the spare zero byte so the picture length equals the value size.
            value.resize(size);
            out.bytes = std::move(value);
            out.kind = MetaValue::Kind::picture;
            break;
        case qt::kQTMetaDataTypeSignedIntegerBE:
        case qt::kQTMetaDataTypeUnsignedIntegerBE: {
            // Integers of one to four bytes; a 16-bit "tmpo" is common.
            if (size < 1 || size > 4) {
                utl::syslog(utl::kLogErr,
                            "%s: Don't know what to do with this type of meta data %d", kName,
                            int(out.dataType));
                // Out-of-range sizes leave kind at none, so the item is skipped.
                break;
            }
            const uint32_t raw = readBE(value.data(), size);
            const bool isSigned = out.dataType == qt::kQTMetaDataTypeSignedIntegerBE;
            // Sign extension by shifting: for a signed 2-byte value FF FE, raw is 0xFFFE and shift
            // is 16; raw << 16 is 0xFFFE0000, and shifting it back as int32_t gives -2. The
            // unsigned kind keeps 65534.
            const unsigned shift = unsigned(32 - 8 * size);
            out.number = isSigned ? int64_t(int32_t(raw << shift) >> shift) : int64_t(raw);
            out.kind = isSigned ? MetaValue::Kind::signedInt : MetaValue::Kind::unsignedInt;
            break;
        }
        case qt::kQTMetaDataTypeFloat32BE:
            // Floats are not decoded; only the kind is set, and runJob logs and skips them.
            out.kind = MetaValue::Kind::float32;
            break;
        case qt::kQTMetaDataTypeFloat64BE:
            out.kind = MetaValue::Kind::float64;
            break;
        default:
            utl::syslog(utl::kLogErr, "%s: Don't know what to do with this type of meta data %d",
                        kName, int(out.dataType));
            out.kind = MetaValue::Kind::other;
            break;
    }
    return out;
}

}  // namespace

juce::ThreadPoolJob::JobStatus CQuickTimeJob_ReadMetaData::runJob() {
    static const char* const kName = "CQuickTimeJob_ReadMetaData::runJob";
    OpenedMovie movie(file_, kName);
    if (movie.get() == nullptr) return jobHasFinished;
    qt::QuickTime& quickTime = qt::quickTime();
    qt::QTMetaDataRef metaData = nullptr;
    // The copied container is released at the end of runJob on every path after this point.
    if (const qt::OSErr err = quickTime.QTCopyMovieMetaData(movie.get(), &metaData)) {
        utl::syslog(utl::kLogErr, "%s: Can't get metadata ref %d", kName, int(err));
        return jobHasFinished;
    }
    bool stopped = false;
    bool walkFailed = false;
    // Starting from the uninitialised item asks for the first one; each later call passes the
    // previous item and gets the next.
    qt::QTMetaDataItem item = qt::kQTMetaDataItemUninitialized;
    for (;;) {
        const qt::OSErr err =
            quickTime.QTMetaDataGetNextItem(metaData, qt::kQTMetaDataStorageFormatWildcard, item,
                                            qt::kQTMetaDataKeyFormatCommon, nullptr, 0, &item);
        // The normal end of the walk.
        if (err == qt::kQTMetaDataNoMoreItemsErr) break;
        if (err != qt::noErr) {
            utl::syslog(utl::kLogErr, "%s: can't iterate through metadata %d", kName, int(err));
            walkFailed = true;
            break;
        }
        uint32_t code = 0;
        const juce::String key = getKey(metaData, item, code);
        const MetaValue value = getValue(metaData, item, code);
        bool abort = false;
        bool success = false;
        switch (value.kind) {
            case MetaValue::Kind::none:
                // none was logged where reading failed, so the item is dropped without stopping
                // the walk.
                continue;  // already logged
            case MetaValue::Kind::text:
                callback_.ReceiveStringData(context(), key, value.text, abort, success);
                break;
            case MetaValue::Kind::signedInt:
                // At most 4 bytes were read, so the value fits an int.
                callback_.ReceiveStringData(context(), key, juce::String(int(value.number)), abort,
                                            success);
                break;
            case MetaValue::Kind::unsignedInt:
                // Sent as uint32 so that, for example, 0xFFFFFFFF reads as 4294967295 rather than
                // -1.
                callback_.ReceiveStringData(
                    context(), key, juce::String(juce::uint32(value.number)), abort, success);
                break;
            case MetaValue::Kind::picture:
                callback_.ReceiveImageData(context(), key, value.bytes.data(),
                                           int(value.bytes.size()), value.mime, abort, success);
                break;
            case MetaValue::Kind::float32:
                utl::syslog(utl::kLogNotice, "%s: ignoring METADATA_FLOAT", kName);
                continue;
            case MetaValue::Kind::float64:
                utl::syslog(utl::kLogNotice, "%s: ignoring METADATA_DOUBLE", kName);
                continue;
            case MetaValue::Kind::other:
                utl::syslog(utl::kLogNotice, "%s: ignoring metadata with type %d", kName,
                            int(value.dataType));
                continue;
        }
        // Covers an abort asked for by either the string or the image callback.
        if (abort) {
            utl::syslog(utl::kLogNotice,
                        "%s: ReceiveStringData callback asked us to abort (success: %s)", kName,
                        yesNo(success));
            SetAborted(true);
            SetResult(success);
            stopped = true;
            break;
        }
    }
    // A walk that broke off is not a successful read.
    if (!stopped && !walkFailed) SetResult(true);
    // Released on every path once the copy succeeded, including abort and a failed walk.
    quickTime.QTMetaDataRelease(metaData);
    return jobHasFinished;
}
