#pragma once

class MainWindow;

// Any click of 按钮3: capture ("保存图片") or delete ("删除图片").
void OnImageActionButton(MainWindow& window);
