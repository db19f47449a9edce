(get-defmodule-list)
