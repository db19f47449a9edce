junk
(defmodule A (export ?ALL))
(defmodule B (import A foo))
(defmodule C)
