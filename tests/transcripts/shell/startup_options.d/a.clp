(defmodule A (export ?ALL))
