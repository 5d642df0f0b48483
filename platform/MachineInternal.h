// Services that one part of platform/ provides to another without a public header.
// Not for use outside platform/.
#pragma once

#include <string>
#include <vector>

#include "platform/Registry.h"

namespace kv {

class TMachine;
class TSqlite;

// Registry.cpp: the registry's tables in a machine's state, and the keys a fresh
// machine starts with.
void InitRegistrySchema(TSqlite& db);
void InitRegistryDefaults(TMachine& m);
// Registry.cpp: appends Items to a multi-string value in one transaction (key and
// value made when missing).
LONG RegAppendMultiSz(HKEY root, const std::string& subKey, const std::string& name,
                      const std::vector<std::string>& items);

}  // namespace kv
