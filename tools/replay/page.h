// The replay page: one self-contained HTML file holding the page, its
// script, three.js and the flight's record, which opens from disk with no
// network.
//
// three.js is Debian's libjs-three, read when the page is written from its
// installed folder (OSTREL1_THREE_DIR overrides it). The page's own
// template and script are compiled into the tool.
#pragma once

#include <stdexcept>
#include <string>

#include "tools/replay/recorder.h"

namespace flight {
class Flight;
}

namespace replay {

class ReplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PageOptions {
  std::string three_dir;  // empty: $OSTREL1_THREE_DIR, else the build's libjs-three folder
  std::string title;      // empty: the scenario's file name
};

// The folder three.min.js is read from.
std::string ThreeDir(const PageOptions &options);

// The record as the page reads it (JSON), with the flight's events, target,
// touchdown and the notes on what the record lacks.
std::string ReplayJson(flight::Flight &f, const Recorder &rec);

// The whole page; throws ReplayError when three.js cannot be read.
std::string ReplayPage(flight::Flight &f, const Recorder &rec, const PageOptions &options);

// Writes the page through a temporary name; throws ReplayError or
// flight::FlightError naming the file.
void WriteReplayPage(flight::Flight &f, Recorder &rec, const std::string &path,
                     const PageOptions &options = PageOptions());

// Text that goes into a <script> element as JSON: every '<', '>' and '&'
// becomes a \u escape, so no text in the record can end the element.
std::string EscapeForScript(const std::string &json);

// The page's template and script (tools/replay/page.html, replay.js).
extern const char kPageTemplate[];
extern const char kPageScript[];

}  // namespace replay
