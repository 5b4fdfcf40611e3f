// placeholder: wchar
