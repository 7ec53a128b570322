#pragma once

class MainWindow;

// Opens AddWindow modally ("新增记录", 按钮1).
void ShowAddWindow(MainWindow& window);
// Opens EditWindow modally for the selected record ("修改记录", 按钮4, double click).
void ShowEditWindow(MainWindow& window);
