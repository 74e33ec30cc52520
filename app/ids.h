// Resource ids and texts of the main window's status bar.
#pragma once

constexpr int PANE_PACKET = 61206;
constexpr int PANE_QUEUE = 61204;
constexpr int PANE_TIME = 61205;

constexpr const char* IDLE_PROMPT = "For Help, press F1";
