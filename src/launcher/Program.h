// The program entry: registers the file type, runs the launcher from the tray until StopEvent,
// tears everything down; /install and /uninstall end after the registration, without the launcher.
// 0 on every ordinary end; 1 after a failure, shown in an error box.
#pragma once

int Brantor();
