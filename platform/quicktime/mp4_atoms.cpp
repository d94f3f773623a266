/*
 * Reads MP4 metadata items by walking atoms through their size headers. readMp4MetaItems scans the
 * stream's top-level atoms until it reaches moov, reads that payload into memory and hands it to
 * parseMovieAtom. parseMovieAtom finds meta (under udta first, else directly) and steps past
 * meta's version and flags. It then finds ilst and turns each "data" child of each item into an
 * Mp4MetaItem. Both walkers treat a size of 1 (64-bit size follows) and a size of 0 (to the end)
 * the same way.
 */
#include "platform/quicktime/mp4_atoms.h"

#include <juce_core/juce_core.h>

#include "platform/quicktime/quicktime_api.h"

namespace qt {
namespace {

uint32_t readBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint64_t readBE64(const uint8_t* p) {
    return (uint64_t(readBE32(p)) << 32) | readBE32(p + 4);
}

struct Atom {
    uint32_t type;
    const uint8_t* payload;
    size_t payloadSize;
};

// Calls visit(atom) for each child in [data, data + size) until a child is
// malformed or visit answers false.
template <typename Visit>
void forEachAtom(const uint8_t* data, size_t size, Visit visit) {
    size_t offset = 0;
    // Each atom is checked against left below, so offset never passes size and this subtraction
    // cannot wrap.
    while (size - offset >= 8) {
        const uint8_t* header = data + offset;
        const size_t left = size - offset;
        uint64_t atomSize = readBE32(header);
        size_t headerSize = 8;
        // The 64-bit size sits after the type, which makes the header 16 bytes.
        if (atomSize == 1) {
            if (left < 16) return;
            atomSize = readBE64(header + 8);
            headerSize = 16;
        } else if (atomSize == 0) {
            atomSize = left;
        }
        // With 20 bytes left, a size of 24 stops here; so does a size of 4, whose payload size
        // would otherwise wrap. Passing this check makes the size_t casts below exact.
        if (atomSize < headerSize || atomSize > left) return;
        if (!visit(Atom{readBE32(header + 4), header + headerSize, size_t(atomSize) - headerSize}))
            return;
        offset += size_t(atomSize);
    }
}

// The first child of the given type, or none.
bool findChild(const uint8_t* data, size_t size, uint32_t type, Atom& found) {
    bool hit = false;
    forEachAtom(data, size, [&](const Atom& atom) {
        if (atom.type != type) return true;
        found = atom;
        hit = true;
        return false;
    });
    return hit;
}

// "meta" is a full atom (version and flags first), though some writers leave
// those out: then its first child, "hdlr", starts at once.
Atom metaChildren(const Atom& meta) {
    // If bytes 4 to 8 read "hdlr", the payload already begins with hdlr's size and type, so there
    // are no version and flags to skip.
    if (meta.payloadSize >= 8 && readBE32(meta.payload + 4) == fourCharCode("hdlr")) return meta;
    // Too short even for version and flags: no children.
    if (meta.payloadSize < 4) return Atom{meta.type, meta.payload, 0};
    return Atom{meta.type, meta.payload + 4, meta.payloadSize - 4};
}

void readItem(const Atom& item, std::vector<Mp4MetaItem>& items) {
    std::string name;
    if (item.type == fourCharCode("----")) {
        Atom nameAtom{};
        if (findChild(item.payload, item.payloadSize, fourCharCode("name"), nameAtom) &&
            nameAtom.payloadSize >= 4) {
            // The name atom's payload begins with 4 bytes of version and flags; the text follows
            // them.
            name.assign(reinterpret_cast<const char*>(nameAtom.payload) + 4,
                        nameAtom.payloadSize - 4);
        }
    }
    forEachAtom(item.payload, item.payloadSize, [&](const Atom& data) {
        if (data.type != fourCharCode("data")) return true;
        if (data.payloadSize < 8) return true;  // no room for type and locale
        // Ends this item's walk at the cap; parseMovieAtom stops too.
        if (items.size() >= kMaxItems) return false;
        Mp4MetaItem out;
        out.code = item.type;
        out.name = name;
        // Only the low 24 bits hold the type; the top byte is masked off.
        out.dataType = readBE32(data.payload) & 0x00FFFFFFu;
        // A data payload of 12 bytes gives a value of 4 bytes.
        out.value.assign(data.payload + 8, data.payload + data.payloadSize);
        items.push_back(std::move(out));
        return true;
    });
}

}  // namespace

std::vector<Mp4MetaItem> parseMovieAtom(const uint8_t* data, size_t size) {
    std::vector<Mp4MetaItem> items;
    Atom meta{};
    Atom udta{};
    // The udta path is tried first; a moov-level meta is used only when it fails.
    const bool found = (findChild(data, size, fourCharCode("udta"), udta) &&
                        findChild(udta.payload, udta.payloadSize, fourCharCode("meta"), meta)) ||
                       findChild(data, size, fourCharCode("meta"), meta);
    if (!found) return items;
    const Atom children = metaChildren(meta);
    Atom ilst{};
    if (!findChild(children.payload, children.payloadSize, fourCharCode("ilst"), ilst))
        return items;
    forEachAtom(ilst.payload, ilst.payloadSize, [&](const Atom& item) {
        readItem(item, items);
        // Stops the ilst walk once the cap is reached.
        return items.size() < kMaxItems;
    });
    return items;
}

bool looksLikeMp4(juce::InputStream& in) {
    uint8_t header[8];
    const bool ok = in.setPosition(0) && in.read(header, 8) == 8 &&
                    readBE32(header + 4) == fourCharCode("ftyp");
    // The position is reset even when the check fails, as the header promises.
    in.setPosition(0);
    return ok;
}

std::vector<Mp4MetaItem> readMp4MetaItems(juce::InputStream& in) {
    if (!looksLikeMp4(in)) return {};
    const int64_t total = in.getTotalLength();
    int64_t offset = 0;
    while (total - offset >= 8) {
        uint8_t header[16];
        if (!in.setPosition(offset) || in.read(header, 8) != 8) break;
        uint64_t atomSize = readBE32(header);
        int64_t headerSize = 8;
        if (atomSize == 1) {
            if (total - offset < 16 || in.read(header + 8, 8) != 8) break;
            atomSize = readBE64(header + 8);
            headerSize = 16;
        } else if (atomSize == 0) {
            atomSize = uint64_t(total - offset);
        }
        if (atomSize < uint64_t(headerSize) || atomSize > uint64_t(total - offset)) break;
        if (readBE32(header + 4) == fourCharCode("moov")) {
            const size_t payloadSize = size_t(atomSize) - size_t(headerSize);
            // The cap keeps the int casts in the read below exact; an empty or oversized moov ends
            // the search with no items.
            if (payloadSize == 0 || payloadSize > kMaxMovieAtomBytes) break;
            std::vector<uint8_t> payload(payloadSize);
            if (in.read(payload.data(), int(payloadSize)) != int(payloadSize)) break;
            // Only the first moov found is parsed.
            return parseMovieAtom(payload.data(), payload.size());
        }
        offset += int64_t(atomSize);
    }
    return {};
}

}  // namespace qt
