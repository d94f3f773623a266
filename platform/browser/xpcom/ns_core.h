#pragma once
// Core types of the browser runtime's component model, shared by the
// runtime, the components it loads and the program that embeds it.
//
// Everything that crosses a library boundary is either a plain value or an
// interface reached through a vtable; no symbol of one library is looked up
// in another except the entry points that the runtime loads by name.
// Interfaces are released through Release(), never deleted directly.
#include <cstdint>
#include <cstring>
#include <string>

using nsresult = uint32_t;
using nsrefcnt = uint32_t;

// Texts of the interfaces: UTF-16 for page-visible strings, UTF-8 otherwise.
using nsAString = std::u16string;
using nsACString = std::string;

constexpr nsresult NS_OK = 0;
constexpr nsresult NS_ERROR_NOT_IMPLEMENTED = 0x80004001u;
constexpr nsresult NS_ERROR_NO_INTERFACE = 0x80004002u;
constexpr nsresult NS_ERROR_NULL_POINTER = 0x80004003u;
constexpr nsresult NS_ERROR_FAILURE = 0x80004005u;
constexpr nsresult NS_ERROR_OUT_OF_MEMORY = 0x8007000Eu;
constexpr nsresult NS_ERROR_INVALID_ARG = 0x80070057u;
constexpr nsresult NS_ERROR_NO_AGGREGATION = 0x80040110u;
constexpr nsresult NS_ERROR_FACTORY_NOT_REGISTERED = 0x80040154u;
constexpr nsresult NS_ERROR_NOT_INITIALIZED = 0xC1F30001u;
constexpr nsresult NS_ERROR_ALREADY_INITIALIZED = 0xC1F30002u;
constexpr nsresult NS_ERROR_FILE_UNRECOGNIZED_PATH = 0x80520001u;
constexpr nsresult NS_ERROR_FILE_NOT_FOUND = 0x80520012u;
constexpr nsresult NS_ERROR_NOT_AVAILABLE = 0x80040111u;

constexpr bool NS_FAILED(nsresult rv) {
    return (rv & 0x80000000u) != 0;
}
constexpr bool NS_SUCCEEDED(nsresult rv) {
    return !NS_FAILED(rv);
}

// A 128-bit interface or class identifier.
struct nsID {
    uint32_t m0;
    uint16_t m1;
    uint16_t m2;
    uint8_t m3[8];

    bool Equals(const nsID& other) const {
        return m0 == other.m0 && m1 == other.m1 && m2 == other.m2 &&
               std::memcmp(m3, other.m3, sizeof m3) == 0;
    }
    bool operator==(const nsID& other) const { return Equals(other); }
    bool operator!=(const nsID& other) const { return !Equals(other); }
    bool operator<(const nsID& other) const { return std::memcmp(this, &other, sizeof *this) < 0; }
};
using nsIID = nsID;
using nsCID = nsID;

// Every interface declares its identifier as kIID.
#define NS_GET_IID(T) (T::kIID)

// The base of every interface.
class nsISupports {
public:
    static constexpr nsIID kIID = {
        0x585ED9CC, 0x1E20, 0x40C6, {0xA5, 0x03, 0x51, 0x84, 0x9B, 0x16, 0xA4, 0x3A}};

    // Sets *result to an interface of this object and adds a reference, or
    // sets it to null and answers NS_ERROR_NO_INTERFACE.
    virtual nsresult QueryInterface(const nsIID& iid, void** result) = 0;
    virtual nsrefcnt AddRef() = 0;
    virtual nsrefcnt Release() = 0;

protected:
    ~nsISupports() = default;
};
