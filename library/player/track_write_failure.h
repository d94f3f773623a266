#pragma once
// Why a write into a player's track failed, as far as the program can tell.
//
// The player writes a track's changes into its media file as one set: when
// it refuses the set (the disk is full, the file or its folder cannot be
// written, or the player's own library folder is full or cannot be
// written), the file and the player's record of the track stay as they
// were. So do they when it refuses every one of the changes as they are put
// (a read-only folder refuses each of them): the reason is the one it gave
// for all of them. When it refuses only some of the values, it keeps the
// others, and the file may hold part of the write.
enum class TrackWriteFailure {
    none,                // written
    notReached,          // no file track at the place asked for: nothing was written
    diskFull,            // the set was refused: the disk of the media file is full
    notWritable,         // the set was refused: the file or its folder cannot be written
    libraryFull,         // the set was refused: the player's own library folder is full
    libraryNotWritable,  // the set was refused: the player's own library folder cannot be written
    fileRefused,         // the set was refused for another reason (the player's log says which)
    valuesRefused,       // some values were refused or not kept: the file may hold the others
};

// The track holds what it held before the write.
inline bool leftUntouched(TrackWriteFailure failure) {
    return failure != TrackWriteFailure::none && failure != TrackWriteFailure::valuesRefused;
}

// The failure in words for the log: "the disk is full", ...
const char* describeWriteFailure(TrackWriteFailure failure);
