// How long a window test waits for a state it expects (a thumbnail made, a
// save ended, a page shown, a dialog open): room for a machine ten times
// slower than a developer's, under full load. A wait ends as soon as the
// state holds, so only a failing test waits this long.
#pragma once

constexpr int kStateWaitMs = 60000;
