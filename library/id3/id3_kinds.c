/*
 * The table of frame kinds: a kind's frame id in ID3v2.2, ID3v2.3 and
 * ID3v2.4, and whether the kind exists in each version.
 */
#include <string.h>

#include "library/id3/id3_internal.h"

/* Bit flags ORed into kind_row.present, one per tag version. A row with 7 exists in all three
   versions, 6 in ID3v2.3 and ID3v2.4 only, and 4 in ID3v2.4 only. */
#define IN_V22 1
#define IN_V23 2
#define IN_V24 4

/* One row per frame kind, indexed by the kind number, so the rows of k_kinds must stay in kind
   order. Several kinds share one ID3v2.4 id: kinds 31, 38, 62 and 72 all give TDRC there, so those
   kinds cannot be told apart in an ID3v2.4 tag. */
typedef struct {
    const char* v22;
    const char* v23;
    const char* v24;
    /* Only this bit decides whether id3_kind_id returns an id for a version; the id strings alone
       do not. */
    unsigned char present; /* IN_V22 | IN_V23 | IN_V24 */
} kind_row;

/* Row 11 holds the ID3v2.2 id LNK but marks it absent from ID3v2.2. */
static const kind_row k_kinds[ID3_KIND_COUNT] = {
    {"CRA", "AENC", "AENC", 7}, /* 0 */
    {"PIC", "APIC", "APIC", 7}, /* 1 */
    {"", "", "ASPI", 4}, /* 2 */
    {"COM", "COMM", "COMM", 7}, /* 3 */
    {"", "COMR", "COMR", 6}, /* 4 */
    {"", "ENCR", "ENCR", 6}, /* 5 */
    {"EQU", "EQUA", "EQU2", 7}, /* 6 */
    {"ETC", "ETCO", "ETCO", 7}, /* 7 */
    {"GEO", "GEOB", "GEOB", 7}, /* 8 */
    {"", "GRID", "GRID", 6}, /* 9 */
    {"", "IPLS", "TIPL", 6}, /* 10 */
    {"LNK", "LINK", "LINK", 6}, /* 11 */
    {"MCI", "MCDI", "MCDI", 7}, /* 12 */
    {"MLL", "MLLT", "MLLT", 7}, /* 13 */
    {"", "OWNE", "OWNE", 6}, /* 14 */
    {"", "PRIV", "PRIV", 6}, /* 15 */
    {"CNT", "PCNT", "PCNT", 7}, /* 16 */
    {"POP", "POPM", "POPM", 7}, /* 17 */
    {"", "POSS", "POSS", 6}, /* 18 */
    {"BUF", "RBUF", "RBUF", 7}, /* 19 */
    {"RVA", "RVAD", "RVA2", 7}, /* 20 */
    {"REV", "RVRB", "RVRB", 7}, /* 21 */
    {"", "", "SEEK", 4}, /* 22 */
    {"", "", "SIGN", 4}, /* 23 */
    {"SLT", "SYLT", "SYLT", 7}, /* 24 */
    {"STC", "SYTC", "SYTC", 7}, /* 25 */
    {"TAL", "TALB", "TALB", 7}, /* 26 */
    {"TBP", "TBPM", "TBPM", 7}, /* 27 */
    {"TCM", "TCOM", "TCOM", 7}, /* 28 */
    {"TCO", "TCON", "TCON", 7}, /* 29 */
    {"TCR", "TCOP", "TCOP", 7}, /* 30 */
    {"TDA", "TDAT", "TDRC", 7}, /* 31 */
    {"", "TDEN", "TDEN", 6}, /* 32 */
    {"TDY", "TDLY", "TDLY", 7}, /* 33 */
    {"", "TDTG", "TDTG", 6}, /* 34 */
    {"TEN", "TENC", "TENC", 7}, /* 35 */
    {"TXT", "TEXT", "TEXT", 7}, /* 36 */
    {"TFT", "TFLT", "TFLT", 7}, /* 37 */
    {"TIM", "TIME", "TDRC", 7}, /* 38 */
    {"TT1", "TIT1", "TIT1", 7}, /* 39 */
    {"TT2", "TIT2", "TIT2", 7}, /* 40 */
    {"TT3", "TIT3", "TIT3", 7}, /* 41 */
    {"TKE", "TKEY", "TKEY", 7}, /* 42 */
    {"TLA", "TLAN", "TLAN", 7}, /* 43 */
    {"TLE", "TLEN", "TLEN", 7}, /* 44 */
    {"", "TMCL", "TMCL", 6}, /* 45 */
    {"TMT", "TMED", "TMED", 7}, /* 46 */
    {"", "TMOO", "TMOO", 6}, /* 47 */
    {"TOT", "TOAL", "TOAL", 7}, /* 48 */
    {"TOF", "TOFN", "TOFN", 7}, /* 49 */
    {"TOL", "TOLY", "TOLY", 7}, /* 50 */
    {"TOA", "TOPE", "TOPE", 7}, /* 51 */
    {"TOR", "TORY", "TDOR", 7}, /* 52 */
    {"", "TOWN", "TOWN", 6}, /* 53 */
    {"TP1", "TPE1", "TPE1", 7}, /* 54 */
    {"TP2", "TPE2", "TPE2", 7}, /* 55 */
    {"TP3", "TPE3", "TPE3", 7}, /* 56 */
    {"TP4", "TPE4", "TPE4", 7}, /* 57 */
    {"TPA", "TPOS", "TPOS", 7}, /* 58 */
    {"", "TPRO", "TPRO", 6}, /* 59 */
    {"TPB", "TPUB", "TPUB", 7}, /* 60 */
    {"TRK", "TRCK", "TRCK", 7}, /* 61 */
    {"TRD", "TRDA", "TDRC", 7}, /* 62 */
    {"", "TRSN", "TRSN", 6}, /* 63 */
    {"", "TRSO", "TRSO", 6}, /* 64 */
    {"TSI", "TSIZ", "TSIZ", 7}, /* 65 */
    {"", "TSOA", "TSOA", 6}, /* 66 */
    {"", "TSOP", "TSOP", 6}, /* 67 */
    {"", "TSOT", "TSOT", 6}, /* 68 */
    {"TRC", "TSRC", "TSRC", 7}, /* 69 */
    {"TSS", "TSSE", "TSSE", 7}, /* 70 */
    {"", "TSST", "TSST", 6}, /* 71 */
    {"TYE", "TYER", "TDRC", 7}, /* 72 */
    {"TXX", "TXXX", "TXXX", 7}, /* 73 */
    {"UFI", "UFID", "UFID", 7}, /* 74 */
    {"", "USER", "USER", 6}, /* 75 */
    {"ULT", "USLT", "USLT", 7}, /* 76 */
    {"WCM", "WCOM", "WCOM", 7}, /* 77 */
    {"WCP", "WCOP", "WCOP", 7}, /* 78 */
    {"WAF", "WOAF", "WOAF", 7}, /* 79 */
    {"WAR", "WOAR", "WOAR", 7}, /* 80 */
    {"WAS", "WOAS", "WOAS", 7}, /* 81 */
    {"", "WORS", "WORS", 6}, /* 82 */
    {"", "WPAY", "WPAY", 6}, /* 83 */
    {"WPB", "WPUB", "WPUB", 7}, /* 84 */
    {"WXX", "WXXX", "WXXX", 7}, /* 85 */
};

/* Version 2 ids have three characters and every other major version has four, including majors
   that id3_kind_id rejects. */
size_t id3_id_length(uint8_t major) { return major == 2 ? 3 : 4; }

/* Picks the id string and presence bit for the major version. It fails before touching id if the
   kind is out of range, the version is not 2, 3 or 4, or the bit is clear. Example: kind 2 with
   major 3 uses bit 2, but the row's present is 4, and 4 & 2 is 0, so the result is
   ID3_ERR_NOT_FOUND. */
epal_error_t id3_kind_id(unsigned kind, uint8_t major, char id[5]) {
    if (kind >= ID3_KIND_COUNT) return ID3_ERR_INVALID_ARG;
    const kind_row* row = &k_kinds[kind];
    const char* text;
    unsigned char bit;
    switch (major) {
        case 2:
            text = row->v22;
            bit = IN_V22;
            break;
        case 3:
            text = row->v23;
            bit = IN_V23;
            break;
        case 4:
            text = row->v24;
            bit = IN_V24;
            break;
        default:
            return ID3_ERR_UNSUPPORTED_VERSION;
    }
    if (!(row->present & bit)) return ID3_ERR_NOT_FOUND;
    /* Zeroing all five bytes first leaves id NUL-terminated after copying an id of at most four
       characters. */
    memset(id, 0, 5);
    memcpy(id, text, strlen(text));
    return 0;
}

/* Accepts an id only if its length fits the version and each character is an uppercase letter or a
   digit; no terminator is read. Example: TIT2 with major 3 passes, TT2 with major 3 fails on
   length, and tit2 fails on its first character. */
int id3_id_is_valid(const char* id, size_t length, uint8_t major) {
    if (length != id3_id_length(major)) return 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = id[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return 0;
    }
    return 1;
}
