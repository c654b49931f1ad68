// Title, author, version and description of one mod file for the Mods page: from a package's
// stored manifest.toml, or from the XML or BML sidecar of an MSU-1 pack.
#pragma once

// Each string is owned (malloc) and null when absent.
struct RecompModMetadata {
  char* title;
  char* author;
  char* version;
  char* description;
};

// Clears `out`, then reads the file's metadata; true when at least one field was found (false
// leaves every field null). A path ending in ".msu" is an MSU-1 pack, anything else an archive.
bool RecompModMetadataRead(const char* path, RecompModMetadata* out);
void RecompModMetadataClear(RecompModMetadata* metadata);
