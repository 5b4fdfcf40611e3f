// placeholder: state
