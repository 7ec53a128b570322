#pragma once

class MainWindow;

// Any click of 按钮3: capture ("保存图片") or delete ("删除图片").
void OnImageActionButton(MainWindow& window);
// 按钮6 "本地图片".
void ImportLocalPicture(MainWindow& window);
