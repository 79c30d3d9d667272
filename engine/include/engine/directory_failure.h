// Why a directory read failed: one name per check of the container reader. Frontends sort
// the names into three groups (the file cannot be read, it is no KVX archive, it is a KVX
// archive whose directory is damaged or locked) with the functions below.
#pragma once

namespace kvx {

enum class DirectoryFailure {
  kNone,
  kCannotOpen,              // the system refused to open the file
  kCannotRead,              // the system failed a seek or read inside the file
  kNoArchive,               // no KVX magic at the archive's start (nor a self-extractor block)
  kUnknownHead,             // a head kind or locator record this reader does not know
  kNoDirectoryAtLocator,    // the locator record points where no directory head is
  kTruncatedDirectory,      // the file ends inside the directory block
  kBadBlockSize,            // the directory block is too small for what its flags say it holds
  kSizeBeyondLimits,        // a block or decoded size beyond what the reader accepts
  kNoPassword,              // encrypted directory, and the password question was declined
  kWrongKey,                // encrypted directory, and the key fails the verify word
  kDirectoryCrcMismatch,    // the directory block fails its CRC
  kBadCompressedDirectory,  // the compressed directory does not decode to its stated size
  kTooManyEntries,          // the entry table is larger than the directory holds
  kNamesOutOfBounds,        // an entry name runs past the end of the directory
  kOutOfMemory,             // no memory for the directory or its decoding buffers
};

// The file itself cannot be opened or read.
inline bool IsUnreadable(DirectoryFailure failure) {
  return failure == DirectoryFailure::kCannotOpen || failure == DirectoryFailure::kCannotRead;
}

// The file opened but holds no KVX archive where one was looked for.
inline bool IsNotAnArchive(DirectoryFailure failure) {
  return failure == DirectoryFailure::kNoArchive;
}

// A KVX archive whose directory could not be used: damaged, locked by a key, or too large
// for memory. Every failure that is neither of the groups above.
inline bool IsDamagedArchive(DirectoryFailure failure) {
  return failure != DirectoryFailure::kNone && !IsUnreadable(failure) && !IsNotAnArchive(failure);
}

}  // namespace kvx
