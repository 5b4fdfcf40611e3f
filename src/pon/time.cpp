// placeholder: time
