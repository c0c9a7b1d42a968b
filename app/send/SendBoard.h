// letterdrop-send's board: its configuration, user files, area list and MAIL area opened
// as the interactive start-up opens them, each failure one line naming the file and why.
#pragma once

struct SendState;

// The loads of the interactive start-up, each failure the end of the run with its line.
// A dry run opens every file for reading only and writes nothing, not even a rebuilt
// area index. Notes the MAIL area's directory in st.MailDir and the journal's start.
void LoadBoard(SendState& st);
