// Scenario files of the headless host: a description, the environment (date,
// planet, bases) and one block per vessel, read into a World and written
// back from one. The format is documented in docs/scenario-format.md.
//
// Reading is all or nothing for the vessels: the whole file is checked before
// the first vessel is created, and a failure while creating them removes the
// vessels this load made. Every error is a HostError whose message starts
// with "<file>:<line>: ".
#pragma once

#include <string>

#include "sim/world/world.h"

namespace sim {

// Reads a scenario file into the world (normally a fresh one): environment
// first, then every vessel through the host's creation path, then the
// attachments between them. Throws HostError "file:line: message".
void LoadScenario(World &world, const std::string &path);
// The same from text; name_for_messages stands for the file in messages.
void LoadScenarioText(World &world, const std::string &text, const std::string &name_for_messages);

// Writes the world's present state with the given description. The file is
// written under a temporary name and renamed when complete, so a failed save
// leaves any earlier file untouched. Throws HostError when it cannot write.
void SaveScenario(const World &world, const std::string &path, const std::string &description);
std::string SaveScenarioText(const World &world, const std::string &description);

// The description of a scenario (the lines between BEGIN_DESC and END_DESC,
// joined with '\n'); "" when it has none. Throws HostError for an unreadable
// file or an unterminated description.
std::string ReadScenarioDescription(const std::string &path);
std::string ScenarioDescriptionFromText(const std::string &text, const std::string &name_for_messages);

}  // namespace sim
