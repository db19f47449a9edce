(defmodule S)
(+ 10 10)
