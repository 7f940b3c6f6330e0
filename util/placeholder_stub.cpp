// Placeholder so the library links before its families land; removed later.
